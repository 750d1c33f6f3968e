// Accelerators ("CommandOrControl+Alt+L") as the user reads them.

const KEY_NAMES: Readonly<Record<string, string>> = {
    CommandOrControl: "Ctrl",
    CmdOrCtrl: "Ctrl",
    Control: "Ctrl",
    // "Super" stays as it is: Linux desktops label the logo key "Super".
};

/** "CommandOrControl+Alt+L" → "Ctrl + Alt + L". */
export function formatAccelerator(accelerator: string): string {
    return accelerator
        .split("+")
        .map((part) => (Object.hasOwn(KEY_NAMES, part) ? KEY_NAMES[part]! : part))
        .join(" + ");
}
