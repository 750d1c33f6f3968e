// The account part of the settings: who is signed in, with the way out, or
// the forms to register and to sign in.
import { LoaderCircle, LogOut } from "lucide-react";
import { type FormEvent, useState } from "react";
import { loginSchema, registerSchema } from "../../shared/index.ts";
import { errorText } from "../api.ts";
import { ipcBridge } from "../bridge.ts";
import { useI18n } from "../i18n/index.ts";
import { avatarLetter } from "../shell/sidebar.tsx";
import { useConfirm } from "../store/confirm.tsx";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import { Field, Segmented } from "../widgets/index.ts";
import { accountMessage, sent } from "./settings-logic.ts";

type FormMode = "register" | "login";

function SignedIn() {
    const { app, refreshState } = useStore();
    const { t, locale } = useI18n();
    const { confirm } = useConfirm();
    const toast = useToast();
    const account = app?.account ?? null;
    const letter = avatarLetter(account?.username || account?.email || "?", locale);

    const logout = async () => {
        const yes = await confirm({ title: t("account.logoutTitle"), body: t("account.logoutBody"), confirmLabel: t("account.logout") });
        if (!yes)
            return;
        try {
            await sent(() => ipcBridge.setAccount({ token: null, userId: null, email: null, username: null, isAnonymous: true }));
            await refreshState();
            toast.info(t("account.loggedOut"));
        } catch (error) {
            toast.error(errorText(error));
        }
    };

    return (
        <div className="account-box">
            <span className="avatar avatar-lg" aria-hidden="true">
                {letter}
            </span>
            <div className="set-row-text">
                <div className="set-row-title">@{account?.username || t("account.you")}</div>
                {account?.email && <div className="set-row-desc">{account.email}</div>}
            </div>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => void logout()}>
                <LogOut size={14} aria-hidden="true" />
                {t("account.logout")}
            </button>
        </div>
    );
}

function AccountForm() {
    const { api, online, refreshState } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [mode, setMode] = useState<FormMode>("register");
    const [email, setEmail] = useState("");
    const [username, setUsername] = useState("");
    const [password, setPassword] = useState("");
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const registering = mode === "register";

    const submit = async (event: FormEvent) => {
        event.preventDefault();
        setError(null);
        const checked = registering ? registerSchema.safeParse({ email, password, username }) : loginSchema.safeParse({ email, password });
        if (!checked.success) {
            const message = accountMessage(checked.error.issues[0]?.message ?? "");
            setError("key" in message ? t(message.key) : message.text);
            return;
        }
        setBusy(true);
        try {
            const values = checked.data;
            const result = registering
                ? await api.register(values as { email: string; password: string; username: string })
                : await api.login(values);
            await sent(() =>
                ipcBridge.setAccount({
                    token: result.token,
                    userId: result.user.id,
                    email: result.user.email,
                    username: result.user.profile?.username ?? null,
                    isAnonymous: result.user.isAnonymous,
                }),
            );
            await refreshState();
            toast.success(t(registering ? "account.welcomeNew" : "account.welcomeBack"));
            setPassword("");
        } catch (failure) {
            setError(errorText(failure));
        } finally {
            setBusy(false);
        }
    };

    return (
        <form className="account-form" onSubmit={(event) => void submit(event)} noValidate>
            <Segmented<FormMode>
                value={mode}
                label={t("account.action")}
                options={[
                    { value: "register", label: t("account.signUp") },
                    { value: "login", label: t("account.logIn") },
                ]}
                onChange={(next) => {
                    setMode(next);
                    setError(null);
                }}
            />
            <p className="muted">{t(registering ? "account.registerIntro" : "account.loginIntro")}</p>
            <Field label={t("account.email")}>
                <input className="input" type="email" autoComplete="email" required value={email} onChange={(event) => setEmail(event.target.value)} />
            </Field>
            {registering && (
                <Field label={t("account.username")} hint={t("account.usernameHint")}>
                    <input
                        className="input"
                        type="text"
                        autoComplete="username"
                        required
                        value={username}
                        onChange={(event) => setUsername(event.target.value.toLowerCase())}
                    />
                </Field>
            )}
            <Field label={t("account.password")} hint={registering ? t("account.passwordHint") : undefined}>
                <input
                    className="input"
                    type="password"
                    autoComplete={registering ? "new-password" : "current-password"}
                    required
                    value={password}
                    onChange={(event) => setPassword(event.target.value)}
                />
            </Field>
            {error && <p className="error-text">{error}</p>}
            {online !== true && <p className="muted small">{t("account.offline")}</p>}
            <div>
                <button type="submit" className="btn btn-primary" disabled={busy || online !== true}>
                    {busy && <LoaderCircle size={14} className="spin" aria-hidden="true" />}
                    {t(registering ? "account.create" : "account.logIn")}
                </button>
            </div>
        </form>
    );
}

export function AccountSection() {
    const { registered } = useStore();
    return registered ? <SignedIn /> : <AccountForm />;
}
