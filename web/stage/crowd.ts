// The characters of one stage as the others see them during a tick: who is
// there, and who is near whom. Every character asks on every tick, so the
// entries and the lists handed out are kept from tick to tick and filled in
// place, and the search for neighbours looks only along a strip of the stage
// sorted by x instead of at every pair.
import { type OtherCharacter, type Rect } from "../shared/behaviors.ts";

/**
 * How far beyond the radius the strip reaches, so that the rounding of the
 * exact distance (measured between centres) can never leave out a character
 * that lies exactly at the radius.
 */
const STRIP_SLACK = 1;

const finiteRect = (r: Rect) =>
    Number.isFinite(r.x) && Number.isFinite(r.y) && Number.isFinite(r.width) && Number.isFinite(r.height);

export class Crowd {
    /** The entries, in the stage's order. */
    private readonly entries: OtherCharacter[] = [];
    private count = 0;
    /** The entries' indexes by left edge; an entry with a non-finite rectangle sorts last and is never near. */
    private readonly byX: number[] = [];
    private readonly keys: number[] = [];
    private widest = 0;
    private readonly lists = new Map<string, OtherCharacter[]>();
    private readonly nearLists = new Map<string, OtherCharacter[]>();
    private readonly picked: number[] = [];

    /** Starts a new picture of the stage; add() each character in turn, then end(). */
    begin(): void {
        this.count = 0;
    }

    /** A character, with a slot no other character has had on this page (see OtherCharacter). */
    add(id: string, slot: number, rect: Rect, tags: string[]): void {
        let entry = this.entries[this.count];
        if (!entry) {
            entry = { id, rect: { ...rect }, tags, slot };
            this.entries.push(entry);
        } else {
            entry.id = id;
            entry.slot = slot;
            entry.tags = tags;
            entry.rect.x = rect.x;
            entry.rect.y = rect.y;
            entry.rect.width = rect.width;
            entry.rect.height = rect.height;
        }
        this.count++;
    }

    end(): void {
        const n = this.count;
        this.entries.length = n;
        const keys = this.keys;
        keys.length = n;
        let widest = 0;
        for (let i = 0; i < n; i++) {
            const r = this.entries[i]!.rect;
            if (finiteRect(r)) {
                keys[i] = r.x;
                widest = Math.max(widest, r.width);
            } else {
                keys[i] = Infinity;
            }
        }
        this.widest = widest;
        const order = this.byX;
        if (order.length !== n) {
            order.length = n;
            for (let i = 0; i < n; i++)
                order[i] = i;
        }
        // The characters move a little each tick, so last tick's order is
        // nearly sorted: an insertion sort does it in about one pass.
        for (let i = 1; i < n; i++) {
            const index = order[i]!;
            const key = keys[index]!;
            let j = i - 1;
            while (j >= 0 && keys[order[j]!]! > key) {
                order[j + 1] = order[j]!;
                j--;
            }
            order[j + 1] = index;
        }
    }

    /** Every character but the one asking, in the stage's order. */
    others(id: string): OtherCharacter[] {
        const list = this.listFor(this.lists, id);
        for (let i = 0; i < this.count; i++) {
            const entry = this.entries[i]!;
            if (entry.id !== id)
                list.push(entry);
        }
        return list;
    }

    /**
     * The characters but the one asking that may lie within radius of rect,
     * in the stage's order: every one whose distance is at most the radius is
     * there, and a few a little further may be; the caller measures each.
     */
    near(id: string, rect: Rect, radius: number): OtherCharacter[] {
        if (radius === Infinity)
            return this.others(id);
        const list = this.listFor(this.nearLists, id);
        // Only a finite rectangle can lie a finite distance from another.
        if (!(radius >= 0) || !finiteRect(rect))
            return list;
        const left = rect.x - radius - STRIP_SLACK;
        const right = rect.x + rect.width + radius + STRIP_SLACK;
        const from = left - this.widest;
        const order = this.byX;
        const keys = this.keys;
        // The first entry whose left edge is at or right of `from`.
        let lo = 0;
        let hi = this.count;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (keys[order[mid]!]! < from)
                lo = mid + 1;
            else
                hi = mid;
        }
        const picked = this.picked;
        picked.length = 0;
        for (let p = lo; p < this.count; p++) {
            const index = order[p]!;
            if (keys[index]! > right)
                break;
            const entry = this.entries[index]!;
            if (entry.id === id || entry.rect.x + entry.rect.width < left)
                continue;
            // Kept in the stage's order: a meeting fires in the order the
            // full search would have met them.
            let j = picked.length - 1;
            picked.push(index);
            while (j >= 0 && picked[j]! > index) {
                picked[j + 1] = picked[j]!;
                j--;
            }
            picked[j + 1] = index;
        }
        for (const index of picked)
            list.push(this.entries[index]!);
        return list;
    }

    /** Drops the lists kept for a character that left the stage. */
    forget(id: string): void {
        this.lists.delete(id);
        this.nearLists.delete(id);
    }

    private listFor(lists: Map<string, OtherCharacter[]>, id: string): OtherCharacter[] {
        let list = lists.get(id);
        if (!list) {
            list = [];
            lists.set(id, list);
        }
        list.length = 0;
        return list;
    }
}
