import { Cat } from "lucide-react";
import { useEffect, useState } from "react";
import { z } from "zod";
import { invoke, listen, rejectionMessage } from "../shared/bridge.ts";

// A placeholder library window: it proves the page loads from the compiled-in
// table, reaches the backend and receives shell events.

const navigatePayload = z.object({ view: z.string() }).passthrough();
const statePayload = z.object({ appVersion: z.string() }).passthrough();

type VersionLine = { kind: "pending" } | { kind: "version"; version: string } | { kind: "error"; message: string };

export function App() {
    const [view, setView] = useState<string | null>(null);
    const [version, setVersion] = useState<VersionLine>({ kind: "pending" });

    useEffect(() => {
        let active = true;
        const stopNavigate = listen("kobalune://navigate", (payload) => {
            console.info("[library] navigate " + JSON.stringify(payload));
            const parsed = navigatePayload.safeParse(payload);
            if (parsed.success)
                setView(parsed.data.view);
        });
        const stopState = listen("kobalune://state", (payload) => {
            const parsed = statePayload.safeParse(payload);
            if (parsed.success)
                setVersion({ kind: "version", version: parsed.data.appVersion });
        });

        invoke("get_state").then(
            (answer) => {
                const parsed = statePayload.safeParse(answer);
                const appVersion = parsed.success ? parsed.data.appVersion : "unknown";
                console.info("[library] state " + appVersion);
                if (active)
                    setVersion({ kind: "version", version: appVersion });
            },
            (reason: unknown) => {
                const message = rejectionMessage(reason);
                console.info("[library] get_state failed: " + message);
                if (active)
                    setVersion({ kind: "error", message });
            },
        );

        return () => {
            active = false;
            stopNavigate();
            stopState();
        };
    }, []);

    return (
        <main className="placeholder">
            <h1 className="placeholder-title">
                <Cat aria-hidden="true" size={28} />
                Kobalune
            </h1>
            <p className="placeholder-line">Your library is on its way.</p>
            <ul className="placeholder-status" aria-label="Status">
                <li>{versionText(version)}</li>
                {view !== null && <li>View: {view}</li>}
            </ul>
        </main>
    );
}

function versionText(line: VersionLine): string {
    switch (line.kind) {
    case "pending":
        return "Connecting…";
    case "version":
        return "Version " + line.version;
    case "error":
        return line.message;
    }
}
