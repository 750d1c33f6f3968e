import { BrowseView } from "../views/browse.tsx";
import { CategoriesView } from "../views/categories.tsx";
import { FavoritesView } from "../views/favorites.tsx";
import { GifSearchView } from "../views/gifs.tsx";
import { HomeView } from "../views/home.tsx";
import { PendingCreateView, PendingView } from "./pending-views.tsx";

/** The view of a route; every route not named here is a list of characters. */
export function RouteView({ route }: { route: string }) {
    if (route === "home")
        return <HomeView />;
    if (route === "categories")
        return <CategoriesView />;
    if (route === "favorites")
        return <FavoritesView />;
    if (route === "mine")
        return <PendingView title="nav.mine" />;
    if (route === "onscreen")
        return <PendingView title="nav.onScreen" />;
    if (route === "create")
        return <PendingCreateView />;
    if (route === "gifs")
        return <GifSearchView />;
    if (route === "settings" || route.startsWith("settings:"))
        return <PendingView title="nav.settings" />;
    return <BrowseView />;
}
