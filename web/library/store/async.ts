// Loading data for the views: from the server while it is reachable, from
// the built-in catalog otherwise, and only the latest answer counts.
import { type DependencyList, useCallback, useEffect, useRef, useState } from "react";
import { ApiError } from "../api.ts";

export interface Loaded<T> {
    data: T;
    /** The answer came from the built-in catalog, not the server. */
    offline: boolean;
}

/** No answer arrived: unreachable, timed out, or no server address at all. */
export function isLostConnection(error: unknown): boolean {
    return error instanceof ApiError && error.isNetwork && error.code !== "aborted";
}

/**
 * Asks the server while `online` is true, and the offline source when it is
 * not, or when the server could not be reached. Other errors (a cancel
 * included) go to the caller.
 */
export async function onlineOrOffline<T>(
    online: boolean | null,
    fromServer: () => Promise<T>,
    fromCatalog: () => Promise<T>,
): Promise<Loaded<T>> {
    if (online === true) {
        try {
            return { data: await fromServer(), offline: false };
        } catch (error) {
            if (!isLostConnection(error))
                throw error;
        }
    }
    return { data: await fromCatalog(), offline: true };
}

export interface AsyncState<T> {
    data: T | undefined;
    error: unknown;
    loading: boolean;
    reload(): void;
}

/**
 * Runs the loader whenever a dependency changes or `reload` is called. A
 * newer start makes every older one's result count for nothing; a failure
 * keeps the data already shown.
 */
export function useAsync<T>(loader: () => Promise<T>, deps: DependencyList): AsyncState<T> {
    const [data, setData] = useState<T | undefined>(undefined);
    const [error, setError] = useState<unknown>(null);
    const [loading, setLoading] = useState(true);
    const [round, setRound] = useState(0);
    const latest = useRef(0);
    const loaderRef = useRef(loader);
    loaderRef.current = loader;

    useEffect(() => {
        const start = ++latest.current;
        setLoading(true);
        setError(null);
        let running: Promise<T>;
        try {
            running = loaderRef.current();
        } catch (thrown) {
            running = Promise.reject(thrown);
        }
        running.then(
            (value) => {
                if (start !== latest.current)
                    return;
                setData(value);
                setError(null);
                setLoading(false);
            },
            (failure: unknown) => {
                if (start !== latest.current)
                    return;
                setError(failure);
                setLoading(false);
            },
        );
        // The loader changes with every render; the caller's dependencies decide.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [...deps, round]);

    const reload = useCallback(() => setRound((n) => n + 1), []);
    return { data, error, loading, reload };
}
