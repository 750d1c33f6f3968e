import { StageController } from "./controller.ts";

// One controller per stage window. A stage that can't learn who it is stays
// empty and sends nothing more.
const controller = new StageController();
controller.init().catch((error) => console.error("[stage] init failed", error));
