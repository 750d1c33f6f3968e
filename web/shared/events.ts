// Event names the backend sends to the pages, and subscribing to them.
import { listen } from "./bridge.ts";

export const EVENTS = {
    state: "kobalune://state",
    stageUpdate: "kobalune://stage-update",
    cursor: "kobalune://cursor",
    env: "kobalune://env",
    deepLink: "kobalune://deep-link",
    navigate: "kobalune://navigate",
    tip: "kobalune://tip",
    breakReminder: "kobalune://break-reminder",
    platforms: "kobalune://platforms",
    update: "kobalune://update",
    customSize: "kobalune://custom-size",
    castPlaces: "kobalune://cast-places",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

/**
 * Subscribes to a backend event, whichever window it was sent to. The handler
 * gets the payload alone. Resolves to the function that ends the subscription.
 */
export function on<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const stop = listen(event, (payload) => handler(payload as T));
    return Promise.resolve(stop);
}
