import { Hash, LoaderCircle, Search, X } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useId, useRef, useState } from "react";
import type { AssetSummary, TagRecord } from "../api.ts";
import { toFileUrl } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { loadSuggestions } from "../store/loaders.ts";
import { KeyCaps } from "../widgets/index.ts";
import { SEARCH_PREFIX, searchTextOf, TAG_PREFIX } from "./routes.ts";

// The top bar's search: quick suggestions while the user types, and Enter
// for the full search. Ctrl+K (Cmd+K) anywhere in the window jumps here.

/** Quiet time after the last key before suggestions are asked for. */
export const SUGGEST_DELAY_MS = 180;
/** How long the list stays after the input loses the focus, so that a click on an option lands first. */
const CLOSE_DELAY_MS = 120;
const MAX_ASSETS = 6;
const MAX_TAGS = 5;

/** An option's content: an icon tile and its text. */
function iconRow(icon: ReactNode, text: string): ReactNode {
    return (
        <>
            <span className="search-opt-icon">{icon}</span>
            <span className="search-opt-name">{text}</span>
        </>
    );
}

type Option = { kind: "search"; text: string } | { kind: "asset"; asset: AssetSummary } | { kind: "tag"; tag: TagRecord };

interface Suggested {
    assets: AssetSummary[];
    tags: TagRecord[];
}

const NOTHING: Suggested = { assets: [], tags: [] };

export function SearchBox() {
    const { api, online, locale, route, navigate, openDetail } = useStore();
    const { t } = useI18n();
    const [text, setText] = useState(() => searchTextOf(route));
    const [suggested, setSuggested] = useState<Suggested>(NOTHING);
    const [busy, setBusy] = useState(false);
    const [open, setOpen] = useState(false);
    const [highlight, setHighlight] = useState(0);
    const input = useRef<HTMLInputElement>(null);
    const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
    const listId = useId();
    const trimmed = text.trim();

    useEffect(() => setText(searchTextOf(route)), [route]);

    useEffect(() => {
        const onKey = (event: globalThis.KeyboardEvent) => {
            if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
                event.preventDefault();
                input.current?.focus();
                input.current?.select();
            }
        };
        window.addEventListener("keydown", onKey);
        return () => window.removeEventListener("keydown", onKey);
    }, []);

    useEffect(() => {
        const query = text.trim();
        if (!query) {
            setSuggested(NOTHING);
            return;
        }
        const controller = new AbortController();
        let current = true;
        const timer = setTimeout(() => {
            setBusy(true);
            loadSuggestions(api, online, locale, query, controller.signal).then(
                ({ data }) => {
                    if (current)
                        setSuggested({ assets: data.assets.slice(0, MAX_ASSETS), tags: data.tags.slice(0, MAX_TAGS) });
                },
                () => {
                    // Keep the last suggestions; Enter still searches everything.
                },
            ).finally(() => {
                if (current)
                    setBusy(false);
            });
        }, SUGGEST_DELAY_MS);
        return () => {
            current = false;
            clearTimeout(timer);
            controller.abort();
            setBusy(false);
        };
    }, [text, api, online, locale]);

    useEffect(() => () => {
        if (closing.current)
            clearTimeout(closing.current);
    }, []);

    const options: Option[] = [
        ...(trimmed ? [{ kind: "search", text: trimmed } as const] : []),
        ...suggested.assets.map((asset) => ({ kind: "asset", asset }) as const),
        ...suggested.tags.map((tag) => ({ kind: "tag", tag }) as const),
    ];
    const showList = open && trimmed !== "";

    const pick = (option: Option) => {
        setOpen(false);
        input.current?.blur();
        if (option.kind === "search")
            navigate(SEARCH_PREFIX + option.text);
        else if (option.kind === "asset")
            openDetail(option.asset);
        else
            navigate(TAG_PREFIX + option.tag.slug);
    };

    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key === "ArrowDown") {
            event.preventDefault();
            setHighlight((at) => Math.min(at + 1, Math.max(options.length - 1, 0)));
        } else if (event.key === "ArrowUp") {
            event.preventDefault();
            setHighlight((at) => Math.max(at - 1, 0));
        } else if (event.key === "Enter") {
            event.preventDefault();
            const chosen = options[highlight] ?? options[0];
            if (chosen)
                pick(chosen);
        } else if (event.key === "Escape") {
            event.preventDefault();
            if (text)
                setText("");
            else
                input.current?.blur();
            setOpen(false);
        }
    };

    const optionButton = (option: Option, index: number, content: ReactNode) => (
        <button
            key={option.kind === "search" ? "search" : option.kind + ":" + (option.kind === "asset" ? option.asset.id : option.tag.slug)}
            type="button"
            role="option"
            tabIndex={-1}
            aria-selected={index === highlight}
            className={"search-opt" + (index === highlight ? " is-hi" : "")}
            onMouseEnter={() => setHighlight(index)}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => pick(option)}
        >
            {content}
        </button>
    );

    let trail: ReactNode;
    if (busy)
        trail = <LoaderCircle size={16} className="spin search-trail" aria-hidden="true" />;
    else if (text)
        trail = (
            <button
                type="button"
                className="search-clear"
                aria-label={t("search.clear")}
                onClick={() => {
                    setText("");
                    input.current?.focus();
                }}
            >
                <X size={16} aria-hidden="true" />
            </button>
        );
    else
        trail = (
            <span className="search-trail">
                <KeyCaps shortcut="Ctrl+K" />
            </span>
        );

    return (
        <div className="search" role="combobox" aria-expanded={showList} aria-haspopup="listbox" aria-controls={listId} aria-owns={listId}>
            <Search size={18} className="search-icon" aria-hidden="true" />
            <input
                ref={input}
                className="search-input"
                type="text"
                value={text}
                placeholder={t("search.placeholder")}
                aria-label={t("search.aria")}
                aria-autocomplete="list"
                spellCheck={false}
                autoComplete="off"
                onChange={(event) => {
                    setText(event.target.value);
                    setOpen(true);
                    setHighlight(0);
                }}
                onFocus={() => {
                    if (closing.current)
                        clearTimeout(closing.current);
                    setOpen(true);
                }}
                onBlur={() => {
                    closing.current = setTimeout(() => setOpen(false), CLOSE_DELAY_MS);
                }}
                onKeyDown={onKeyDown}
            />
            {trail}
            {showList && (
                <div className="search-drop" role="listbox" id={listId}>
                    {options.map((option, index) => {
                        if (option.kind === "search")
                            return optionButton(option, index, iconRow(<Search size={15} aria-hidden="true" />, t("search.for", { q: option.text })));
                        if (option.kind === "asset") {
                            const picture = toFileUrl(option.asset.thumbnailUrl ?? option.asset.previewUrl);
                            return optionButton(
                                option,
                                index,
                                <>
                                    <span className="search-opt-thumb checker">{picture && <img src={picture} alt="" draggable={false} />}</span>
                                    <span className="search-opt-name">{option.asset.name}</span>
                                    {option.asset.category && <span className="search-opt-sub">{option.asset.category.name}</span>}
                                </>,
                            );
                        }
                        return optionButton(option, index, iconRow(<Hash size={15} aria-hidden="true" />, option.tag.name));
                    })}
                    {!busy && options.length <= 1 && <div className="search-none">{t("search.none")}</div>}
                </div>
            )}
        </div>
    );
}
