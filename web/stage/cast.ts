// One tick of all the characters of a stage: every character moves against the same picture of the crowd, then every one draws.
import type { OtherCharacter, Rect } from "../shared/behaviors.ts";
import { Crowd } from "./crowd.ts";

/** What the cast needs of a view. */
export interface CastMember {
    readonly id: string;
    readonly slot: number;
    readonly runtime: { readonly rect: Rect };
    readonly tags: string[];
    /** Moves the character and steps its animations; true when it moved or changed state. */
    advance(dt: number, now: number, interval: number): boolean;
    /** Writes what advance() changed; true when the geometry changed. */
    draw(now: number): boolean;
}

/** The answer when characters don't see each other; never filled. */
const NOBODY: OtherCharacter[] = [];

export class Cast {
    private readonly crowd = new Crowd();
    private crowdStale = true;

    /**
     * `members`: the views in the stage's order; `interactions`: whether
     * characters see each other at all.
     */
    constructor(
        private readonly members: () => readonly CastMember[],
        private readonly interactions: () => boolean,
    ) {}

    /**
     * The characters a character can meet, chase or flee: every other view,
     * as it stood when the current tick began (one picture per tick, not one
     * per character, so a crowded stage stays cheap).
     */
    others(id: string): OtherCharacter[] {
        if (!this.interactions())
            return NOBODY;
        return this.current().others(id);
    }

    /** Of those, the ones that may lie within radius of rect. */
    near(id: string, rect: Rect, radius: number): OtherCharacter[] {
        if (!this.interactions())
            return NOBODY;
        return this.current().near(id, rect, radius);
    }

    /** A character that left the stage. */
    forget(id: string): void {
        this.crowd.forget(id);
    }

    private current(): Crowd {
        const crowd = this.crowd;
        if (this.crowdStale) {
            this.crowdStale = false;
            crowd.begin();
            for (const member of this.members())
                crowd.add(member.id, member.slot, member.runtime.rect, member.tags);
            crowd.end();
        }
        return crowd;
    }

    /**
     * A tick comes in two halves: first every character moves and steps its
     * animations, then every view writes its styles (see OverlayView). True
     * when anything moved, changed state or changed its geometry.
     */
    step(dt: number, now: number, interval: number): boolean {
        const members = this.members();
        this.crowdStale = true;
        let changed = false;
        for (const member of members)
            if (member.advance(dt, now, interval))
                changed = true;
        this.crowdStale = true;
        for (const member of members)
            if (member.draw(now))
                changed = true;
        return changed;
    }
}
