// Every shared widget of the library page on one page, in the theme the
// address asks for (?theme=light, ?theme=dark, or none to follow the
// desktop), over a fake store that the tests steer through
// window.__gallery.
import { type CSSProperties, type ReactNode, StrictMode, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import type { AssetSummary } from "../../../../web/library/api.ts";
import { I18nProvider } from "../../../../web/library/i18n/index.ts";
import "../../../../web/library/library.css";
import { StoreContext } from "../../../../web/library/store/context.ts";
import type { OverlayInstance } from "../../../../web/library/types.ts";
import {
    AddButton,
    AssetCard,
    CardGrid,
    CardRow,
    CharacterPreview,
    Chip,
    EmptyState,
    FavoriteButton,
    Field,
    KeyCaps,
    OfflinePill,
    PreviewPlayer,
    SectionHead,
    Segmented,
    SkeletonCard,
    Switch,
} from "../../../../web/library/widgets/index.ts";
import { assetRecord, fakeStore, type StoreCall } from "../../../web/library/fake-store.ts";
import "./gallery.css";

const media = (name: string) => `/test/${name}`;

const HOSTILE_NAME = '<img src=x onerror="window.__owned=1">Trap';
const HOSTILE_TEXT = "<script>window.__owned=2</script>";

const panda = assetRecord({
    id: "panda",
    name: "Sleepy Panda",
    kind: "character",
    assetUrl: media("nap-cat.gif"),
    motionPreset: "float",
    creator: { id: "u1", username: "moss", displayName: "Moss", avatarUrl: null, verified: true },
    usesCount: 12400,
    likesCount: 873,
});
const waves = assetRecord({
    id: "waves",
    name: "Ocean Waves",
    assetType: "webm",
    previewUrl: media("ocean-waves.webm"),
    assetUrl: media("ocean-waves.webm"),
    thumbnailUrl: media("mixtape.png"),
    creator: { id: "u2", username: "tide", displayName: "Tide", avatarUrl: null, verified: false },
    usesCount: 48,
});
const flame = assetRecord({
    id: "flame",
    name: "Pixel Flame",
    assetType: "frames",
    thumbnailUrl: media("pixel-flame-001.png"),
    assetUrl: media("pixel-flame-001.png"),
});
const trap = assetRecord({
    id: "trap",
    name: HOSTILE_NAME,
    assetUrl: media("warm-mug.png"),
    creator: { id: "u3", username: HOSTILE_TEXT, displayName: HOSTILE_TEXT, avatarUrl: null, verified: false },
    likesCount: 3,
});

const GRID_PICTURES = ["flying-saucer.webp", "tiny-dragon.png", "frosty-snowman.gif", "ghost-lantern.png", "mixtape.png", "gift-stack.png"];
const gridItems: AssetSummary[] = Array.from({ length: 24 }, (_, index) =>
    assetRecord({ id: `grid-${index}`, name: `Grid ${index + 1}`, assetUrl: media(GRID_PICTURES[index % GRID_PICTURES.length]!) }),
);

const catDef = {
    defaultState: "idle",
    states: {
        idle: { animation: { type: "image", src: media("moss-idle.png"), mirror: true } },
        walk: { animation: { type: "image", src: media("moss-walk.gif") } },
    },
};
const flameFrames = [1, 2, 3, 4].map((n) => media(`pixel-flame-00${n}.png`));

type AddMode = "ok" | "fail" | "hold";

interface Gallery {
    calls: StoreCall[];
    addMode: AddMode;
    release(ok: boolean): void;
    setReplace(on: boolean): void;
    setGridLoading(on: boolean): void;
    fixBroken(): void;
    ready: boolean;
}

declare global {
    interface Window {
        __gallery: Gallery;
    }
}

const held: ((ok: boolean) => void)[] = [];
const gallery: Gallery = {
    calls: [],
    addMode: "ok",
    release(ok) {
        for (const resolve of held.splice(0))
            resolve(ok);
    },
    setReplace: () => {},
    setGridLoading: () => {},
    fixBroken: () => {},
    ready: false,
};
window.__gallery = gallery;

const overlay = { id: "overlay-1" } as OverlayInstance;

function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
    return (
        <section id={id} className="gallery-section">
            <h2 className="gallery-title">{title}</h2>
            {children}
        </section>
    );
}

function Widgets() {
    const [segment, setSegment] = useState("system");
    const [on, setOn] = useState(true);
    const [chip, setChip] = useState("cats");
    return (
        <>
            <Section id="cards" title="Cards">
                <div className="gallery-cards">
                    <AssetCard asset={panda} via="gallery" />
                    <AssetCard asset={waves} via="gallery" />
                    <AssetCard asset={flame} via="gallery" />
                    <AssetCard asset={trap} via="gallery" />
                    <SkeletonCard />
                </div>
            </Section>
            <Section id="controls" title="Controls">
                <div className="gallery-line">
                    <Segmented
                        label="Theme"
                        value={segment}
                        onChange={setSegment}
                        options={[
                            { value: "system", label: "System", title: "Follow the desktop" },
                            { value: "light", label: "Light" },
                            { value: "dark", label: "Dark" },
                        ]}
                    />
                    <Switch checked={on} onChange={setOn} label="Launch at login" />
                    <Switch checked={false} onChange={() => {}} label="Disabled" disabled />
                    <KeyCaps shortcut="CommandOrControl+Alt+L" />
                    <OfflinePill show />
                </div>
                <div className="gallery-line chip-row">
                    <Chip active={chip === "cats"} onClick={() => setChip("cats")} color="#ff6fb5">
                        Cats
                    </Chip>
                    <Chip active={chip === "space"} onClick={() => setChip("space")} color="#22cc8e">
                        Space
                    </Chip>
                    <Chip active={chip === "bad"} onClick={() => setChip("bad")} color="#22cc8e; background: url(/x)">
                        {HOSTILE_TEXT}
                    </Chip>
                    <span className="badge badge-pet">Pet</span>
                    <span className="badge status status-ok">Published</span>
                    <span className="badge status status-warn">In review</span>
                </div>
                <div className="gallery-line">
                    <button type="button" className="btn btn-primary">Primary</button>
                    <button type="button" className="btn btn-soft">Soft</button>
                    <button type="button" className="btn btn-ghost">Ghost</button>
                    <button type="button" className="btn btn-danger">Danger</button>
                    <button type="button" className="btn btn-primary" disabled>Disabled</button>
                    <button type="button" className="icon-btn" aria-label="Settings">
                        ⚙
                    </button>
                    <FavoriteButton asset={panda} />
                    <AddButton asset={panda} via="gallery" size="lg" />
                </div>
                <div className="form-grid">
                    <Field label="Name" hint="Shown on your card">
                        <input className="input" defaultValue="Sleepy Panda" />
                    </Field>
                    <Field label="Server" error="Enter an address that starts with https://">
                        <input className="input" defaultValue="ftp://example" />
                    </Field>
                    <Field label="Category">
                        <select className="select" defaultValue="animals">
                            <option value="animals">Animals</option>
                        </select>
                    </Field>
                </div>
            </Section>
        </>
    );
}

function Players({ brokenFixed }: { brokenFixed: boolean }) {
    return (
        <Section id="players" title="Players">
            <div className="gallery-players">
                <div className="gallery-box checker" id="frames">
                    <PreviewPlayer anim={{ type: "frames", frames: flameFrames, fps: 8 }} alt="Pixel Flame" />
                </div>
                <div className="gallery-box checker" id="broken">
                    <PreviewPlayer anim={{ type: "image", src: brokenFixed ? media("star-sticker.png") : media("missing.png") }} alt="Star" />
                </div>
                <div className="gallery-box checker" id="character">
                    <CharacterPreview character={catDef} alt="Moss" />
                </div>
                <div className="gallery-box checker" id="motion">
                    <PreviewPlayer anim={{ type: "image", src: media("bubble-jelly.webp") }} motion="bounce" alt="Bubble" />
                </div>
            </div>
        </Section>
    );
}

function Toasts() {
    return (
        <Section id="toasts" title="Toasts">
            <div className="gallery-toasts">
                <div className="toast toast-success" id="toast">
                    <span aria-hidden="true">✓</span>
                    <span className="toast-msg">Sleepy Panda is on your screen</span>
                    <button type="button" className="toast-action">Undo</button>
                    <button type="button" className="toast-close" aria-label="Close">
                        ×
                    </button>
                </div>
                <div className="toast toast-error">
                    <span aria-hidden="true">!</span>
                    <span className="toast-msg">Can't reach Kobalune right now.</span>
                </div>
            </div>
        </Section>
    );
}

function Surfaces() {
    return (
        <Section id="surfaces" title="Headings, empty states and the seasonal banner">
            <SectionHead title="Trending" subtitle={HOSTILE_NAME} action={<button type="button" className="link">See all</button>} />
            <EmptyState emoji="🙀" title="Nothing here yet" body={HOSTILE_TEXT} action={<button type="button" className="btn btn-soft">Discover</button>} />
            <section id="snow" className="seasonal seasonal-generic" aria-label="Snow">
                <div className="seasonal-head">
                    <div className="seasonal-snow" aria-hidden="true">
                        {Array.from({ length: 18 }, (_, k) => (
                            <span key={k} className="seasonal-flake" style={{ "--i": k } as CSSProperties} />
                        ))}
                    </div>
                    <div>
                        <div className="seasonal-kicker">This week</div>
                        <div className="seasonal-title">❄️ Cosy season</div>
                    </div>
                </div>
            </section>
        </Section>
    );
}

function Page() {
    const [replace, setReplace] = useState(false);
    const [favourites, setFavourites] = useState<Record<string, boolean>>({});
    const [gridLoading, setGridLoading] = useState(false);
    const [brokenFixed, setBrokenFixed] = useState(false);
    gallery.setReplace = setReplace;
    gallery.setGridLoading = setGridLoading;
    gallery.fixBroken = () => setBrokenFixed(true);

    const store = useMemo(
        () =>
            fakeStore(
                {
                    replaceTarget: replace ? overlay : null,
                    isFavorite: (asset) => favourites[asset.slug] === true,
                    toggleFavorite: (asset) => {
                        gallery.calls.push({ name: "toggleFavorite", args: [asset.id] });
                        setFavourites((current) => ({ ...current, [asset.slug]: !current[asset.slug] }));
                    },
                    openDetail: (asset) => gallery.calls.push({ name: "openDetail", args: [asset.id] }),
                    addToScreen: (asset, via) => {
                        gallery.calls.push({ name: "addToScreen", args: [asset.id, via] });
                        if (gallery.addMode === "hold")
                            return new Promise((resolve) => held.push((ok) => resolve(ok ? overlay : null)));
                        return Promise.resolve(gallery.addMode === "ok" ? overlay : null);
                    },
                },
                gallery.calls,
            ),
        [replace, favourites],
    );

    return (
        <StoreContext.Provider value={store}>
            <div className="gallery">
                <Widgets />
                <div className="gallery-pair">
                    <Players brokenFixed={brokenFixed} />
                    <Toasts />
                </div>
                <Surfaces />
                <Section id="row" title="Row">
                    <CardRow items={[panda, waves, flame, ...gridItems.slice(0, 6)]} via="gallery" />
                    <CardRow items={[]} loading size="lg" />
                </Section>
                <Section id="grid" title="Grid">
                    <CardGrid items={gridItems} loading={gridLoading} via="gallery" />
                </Section>
            </div>
        </StoreContext.Provider>
    );
}

const theme = new URLSearchParams(location.search).get("theme");
if (theme === "light" || theme === "dark")
    document.documentElement.dataset["theme"] = theme;

createRoot(document.getElementById("root")!).render(
    <StrictMode>
        <I18nProvider initial="en">
            <Page />
        </I18nProvider>
    </StrictMode>,
);
gallery.ready = true;
