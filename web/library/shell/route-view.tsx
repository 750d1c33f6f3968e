import { BrowseView } from "../views/browse.tsx";
import { CategoriesView } from "../views/categories.tsx";
import { FavoritesView } from "../views/favorites.tsx";
import { GifSearchView } from "../views/gifs.tsx";
import { HomeView } from "../views/home.tsx";
import { CreateWizard } from "../views/create.tsx";
import { MyCharactersView } from "../views/mine.tsx";
import { OnScreenView } from "../views/onscreen.tsx";
import { SettingsView } from "../views/settings.tsx";

/** The view of a route; every route not named here is a list of characters. */
export function RouteView({ route }: { route: string }) {
    if (route === "home")
        return <HomeView />;
    if (route === "categories")
        return <CategoriesView />;
    if (route === "favorites")
        return <FavoritesView />;
    if (route === "mine")
        return <MyCharactersView />;
    if (route === "onscreen")
        return <OnScreenView />;
    if (route === "create")
        return <CreateWizard />;
    if (route === "gifs")
        return <GifSearchView />;
    if (route === "settings" || route.startsWith("settings:"))
        return <SettingsView />;
    return <BrowseView />;
}
