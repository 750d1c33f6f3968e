import { Repeat, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { I18nProvider, useI18n } from "./i18n/index.ts";
import { ConfirmProvider } from "./store/confirm.tsx";
import { type StoreValue, useStore } from "./store/context.ts";
import { StoreProvider } from "./store/store.tsx";
import { ToastProvider } from "./store/toast.tsx";
import { useDeepLinks } from "./shell/deep-links.ts";
import { ErrorBoundary } from "./shell/error-boundary.tsx";
import { useRouteMemory } from "./shell/route-memory.ts";
import { RouteView } from "./shell/route-view.tsx";
import { Sidebar } from "./shell/sidebar.tsx";
import { TopBar } from "./shell/topbar.tsx";
import { UpdateBanner } from "./shell/update-banner.tsx";
import { DetailModal } from "./views/detail.tsx";
import { GifSheet } from "./views/gif-sheet.tsx";
import { OnboardingModal } from "./views/onboarding.tsx";

// The library window: the providers, outermost first, and the window's
// layout once the backend's first state has arrived.

export function LibraryRoot() {
    return (
        <ErrorBoundary>
            <I18nProvider>
                <ToastProvider>
                    <ConfirmProvider>
                        <StoreProvider>
                            <LibraryApp />
                        </StoreProvider>
                    </ConfirmProvider>
                </ToastProvider>
            </I18nProvider>
        </ErrorBoundary>
    );
}

function ReplaceBanner() {
    const { replaceTarget, setReplaceTarget } = useStore();
    const { t } = useI18n();
    if (!replaceTarget)
        return null;
    return (
        <div className="replace-banner" role="status">
            <Repeat size={16} aria-hidden="true" />
            <span>{t("replace.banner", { name: replaceTarget.source.name })}</span>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => setReplaceTarget(null)}>
                <X size={14} aria-hidden="true" />
                {t("common.cancel")}
            </button>
        </div>
    );
}

/** One line in the program's log once the page has its state, for whoever reads the log. */
function useReadyLine(app: StoreValue["app"]): void {
    const logged = useRef(false);
    useEffect(() => {
        if (!app || logged.current)
            return;
        logged.current = true;
        console.info(`[library] state ${app.appVersion} locale=${app.settings.locale} keys=${Object.keys(app).join(",")}`);
    }, [app]);
}

export function LibraryApp() {
    const store = useStore();
    const { app, route, detail, gifDetail, navigate } = store;
    // Finished or skipped in this page: the welcome stays away even when
    // the backend could not store that.
    const [welcomed, setWelcomed] = useState(false);
    useDeepLinks(store);
    useReadyLine(app);
    useRouteMemory(route, navigate);

    if (!app)
        return (
            <div className="boot">
                <div className="boot-dot" />
            </div>
        );

    const welcoming = !app.settings.onboardingDone && !welcomed;
    return (
        <div className={welcoming ? "app is-welcoming" : "app"}>
            <Sidebar />
            <div className="main">
                <TopBar />
                <UpdateBanner />
                <ReplaceBanner />
                <main className="main-scroll" id="main">
                    <ErrorBoundary key={route}>
                        <RouteView route={route} />
                    </ErrorBoundary>
                </main>
            </div>
            {detail && <DetailModal />}
            {gifDetail && <GifSheet />}
            {welcoming && <OnboardingModal onDone={() => setWelcomed(true)} />}
        </div>
    );
}
