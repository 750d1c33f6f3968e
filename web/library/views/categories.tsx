// Every category as a tile with its emoji, name and number of characters.
import { useEffect } from "react";
import { errorText } from "../api.ts";
import { trackSafe } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { useAsync } from "../store/async.ts";
import { useStore } from "../store/context.ts";
import { loadCategories } from "../store/loaders.ts";
import { colorProperty, EmptyState, OfflinePill } from "../widgets/index.ts";
import { CATEGORY_PREFIX } from "./logic.ts";

const SKELETON_TILES = Array.from({ length: 12 }, (_, index) => index);

export function CategoriesView() {
    const { api, online, dataVersion, navigate } = useStore();
    const { t, locale } = useI18n();
    const loaded = useAsync(() => loadCategories(api, online, locale), [api, online, locale, dataVersion]);

    useEffect(() => {
        trackSafe("discover_viewed", null, { section: "categories" });
    }, []);

    const categories = loaded.data?.data ?? null;
    return (
        <div className="view view-categories">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("nav.categories")}</h1>
                    <p className="view-sub">{t("browse.categoriesSub")}</p>
                </div>
                <div className="view-head-side">
                    <OfflinePill show={Boolean(loaded.data?.offline) && online !== null} />
                </div>
            </header>
            {!categories && loaded.error && !loaded.loading
                ? (
                    <EmptyState
                        emoji="🫠"
                        title={t("browse.categoriesError")}
                        body={errorText(loaded.error)}
                        action={<button type="button" className="btn btn-primary" onClick={loaded.reload}>{t("common.retry")}</button>}
                    />
                )
                : (
                    <div className="cat-grid">
                        {categories
                            ? categories.map((category) => (
                                <button
                                    key={category.slug}
                                    type="button"
                                    className="cat-tile"
                                    style={colorProperty("--cat", category.color)}
                                    onClick={() => navigate(CATEGORY_PREFIX + category.slug)}
                                >
                                    <span className="cat-emoji" aria-hidden="true">{category.emoji}</span>
                                    <span className="cat-name">{category.name}</span>
                                    <span className="cat-count">{t("browse.characterCount", { count: category.assetCount })}</span>
                                </button>
                            ))
                            : SKELETON_TILES.map((tile) => <div key={tile} className="cat-tile skeleton" aria-hidden="true" />)}
                    </div>
                )}
        </div>
    );
}
