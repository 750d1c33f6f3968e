// Kobalune's mark, a little round creature in a frame. The colours come
// from the stylesheet's logo tokens, so the drawing follows the theme.

export function LogoMark({ size = 28 }: { size?: number }) {
    return (
        <svg className="logo-mark" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
            <defs>
                <linearGradient id="kobalune-logo-frame" x1="0" y1="0" x2="1" y2="1">
                    <stop offset="0" stopColor="var(--brand-mint, #22cc8e)" />
                    <stop offset="1" stopColor="var(--logo-frame-end, #0448a0)" />
                </linearGradient>
                <linearGradient id="kobalune-logo-body" x1="0" y1="0" x2="0" y2="1">
                    <stop offset="0" stopColor="var(--brand-sky, #05c8e6)" />
                    <stop offset="1" stopColor="var(--logo-body-end, #0548a0)" />
                </linearGradient>
            </defs>
            <rect x="1.5" y="1.5" width="29" height="29" rx="9" fill="none" stroke="url(#kobalune-logo-frame)" strokeWidth="3" />
            <path d="M9 22c0-5 3.1-9 7-9s7 4 7 9c0 1.2-.9 2-2 2H11c-1.1 0-2-.8-2-2z" fill="url(#kobalune-logo-body)" />
            <path d="M11.5 14.5 10 9.5l4 2.8M20.5 14.5 22 9.5l-4 2.8" fill="url(#kobalune-logo-body)" />
            <circle cx="13.6" cy="18.4" r="1.3" fill="var(--logo-ink, #10296b)" />
            <circle cx="18.4" cy="18.4" r="1.3" fill="var(--logo-ink, #10296b)" />
        </svg>
    );
}
