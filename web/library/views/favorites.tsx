// The user's favourites, straight from the store's record: the store keeps it
// in step with the account, so nothing is fetched here.
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { CardGrid, EmptyState, OfflinePill } from "../widgets/index.ts";

export function FavoritesView() {
    const { favorites, online, navigate } = useStore();
    const { t } = useI18n();
    const items = Object.values(favorites.items);
    return (
        <div className="view view-favorites">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("nav.favorites")}</h1>
                    <p className="view-sub">{t("favorites.sub")}</p>
                </div>
                <div className="view-head-side">
                    <OfflinePill show={online === false} />
                </div>
            </header>
            {items.length === 0
                ? (
                    <EmptyState
                        emoji="💜"
                        title={t("favorites.emptyTitle")}
                        body={t("favorites.emptyBody")}
                        action={<button type="button" className="btn btn-primary" onClick={() => navigate("discover")}>{t("favorites.discover")}</button>}
                    />
                )
                : <CardGrid items={items} via="favorites" />}
        </div>
    );
}
