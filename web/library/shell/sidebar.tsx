import {
    Compass,
    Film,
    Flame,
    FolderHeart,
    Heart,
    House,
    LayoutGrid,
    type LucideIcon,
    MonitorPlay,
    Settings,
    Sparkle,
    Sparkles,
    WandSparkles,
} from "lucide-react";
import { insideShell } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { LogoMark } from "./logo.tsx";
import { isItemActive, type RouteName } from "./routes.ts";

// The window's left column: the logo, the navigation, the create button,
// and at the bottom the settings item and the account chip.

interface NavEntry {
    route: RouteName;
    label: string;
    icon: LucideIcon;
}

const BROWSE_ITEMS: readonly NavEntry[] = [
    { route: "home", label: "nav.home", icon: House },
    { route: "discover", label: "nav.discover", icon: Compass },
    { route: "trending", label: "nav.trending", icon: Flame },
    { route: "new", label: "nav.new", icon: Sparkle },
    { route: "categories", label: "nav.categories", icon: LayoutGrid },
    { route: "gifs", label: "nav.gifs", icon: Film },
];

const OWN_ITEMS: readonly NavEntry[] = [
    { route: "favorites", label: "nav.favorites", icon: Heart },
    { route: "mine", label: "nav.mine", icon: FolderHeart },
    { route: "onscreen", label: "nav.onScreen", icon: MonitorPlay },
];

/** The first character of a name, upper-cased by the locale's rules ("i" is "İ" in Turkish). */
export function avatarLetter(name: string, locale: string): string {
    const first = Array.from(name)[0] ?? "";
    return first.toLocaleUpperCase(locale === "tr" ? "tr-TR" : "en-US");
}

function NavItem({ entry, badge }: { entry: NavEntry; badge?: number | undefined }) {
    const { route, navigate } = useStore();
    const { t } = useI18n();
    const active = isItemActive(entry.route, route);
    const Icon = entry.icon;
    return (
        <button
            type="button"
            className={"nav-item" + (active ? " is-active" : "")}
            aria-current={active ? "page" : undefined}
            onClick={() => navigate(entry.route)}
        >
            <Icon size={18} aria-hidden="true" />
            <span>{t(entry.label)}</span>
            {badge !== undefined && badge > 0 && <span className="nav-badge">{badge}</span>}
        </button>
    );
}

function AccountChip() {
    const { app, registered, navigate } = useStore();
    const { t, locale } = useI18n();
    const account = app?.account ?? null;
    const name = registered ? account?.username || account?.email || t("account.you") : t("account.guest");
    return (
        <button type="button" className="account-chip" onClick={() => navigate("settings:account")}>
            <span className="avatar" aria-hidden="true">
                {avatarLetter(name, locale)}
            </span>
            <span className="account-text">
                <span className="account-name">{name}</span>
                <span className="account-sub">{t(registered ? "account.signedIn" : "account.signUpHint")}</span>
            </span>
        </button>
    );
}

export function Sidebar() {
    const { app, route, navigate, flags, gifsEnabled } = useStore();
    const { t } = useI18n();
    // Outside the program (the browser preview) GIF search is offered
    // without asking the server first.
    const showGifs = flags["gif_search_enabled"] !== false && (gifsEnabled === true || !insideShell);
    const onScreen = app?.overlays.length ?? 0;
    return (
        <aside className="sidebar">
            <button type="button" className="sidebar-logo" aria-label={t("nav.logoAria")} onClick={() => navigate("home")}>
                <LogoMark size={28} />
                <span>Kobalune</span>
            </button>
            <nav className="nav" aria-label={t("nav.main")}>
                {BROWSE_ITEMS.filter((entry) => entry.route !== "gifs" || showGifs).map((entry) => (
                    <NavItem key={entry.route} entry={entry} />
                ))}
                <div className="nav-sep" role="separator" />
                {OWN_ITEMS.map((entry) => (
                    <NavItem key={entry.route} entry={entry} badge={entry.route === "onscreen" ? onScreen : undefined} />
                ))}
                <button
                    type="button"
                    className={"nav-create" + (route === "create" ? " is-active" : "")}
                    aria-current={route === "create" ? "page" : undefined}
                    onClick={() => navigate("create")}
                >
                    <WandSparkles size={18} aria-hidden="true" />
                    <span>{t("nav.create")}</span>
                    <Sparkles size={14} className="nav-create-spark" aria-hidden="true" />
                </button>
            </nav>
            <div className="sidebar-bottom">
                <NavItem entry={{ route: "settings", label: "nav.settings", icon: Settings }} />
                <AccountChip />
            </div>
        </aside>
    );
}
