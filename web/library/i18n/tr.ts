// Turkish, the default language and the fallback for every missing English
// text. Sections and keys stand in the same order as in the English
// dictionary; only English has the singular (`_one`) forms.
import type { Dictionary } from "./engine.tsx";

export const tr = {
    app: {
        tagline: "Ekranına canlı bir şeyler koy.",
    },
    common: {
        add: "Ekle",
        back: "Geri",
        cancel: "Vazgeç",
        close: "Kapat",
        copy: "Kopyala",
        delete: "Sil",
        dismiss: "Kapat",
        done: "Tamam",
        loading: "Yükleniyor…",
        name: "Ad",
        next: "İleri",
        ok: "Tamam",
        previous: "Önceki",
        retry: "Tekrar dene",
        saving: "Kaydediliyor…",
        scrollLeft: "Sola kaydır",
        scrollRight: "Sağa kaydır",
        seeAll: "Tümünü gör",
        undo: "Geri al",
    },
    errors: {
        network: "Kobalune’a şu an ulaşamıyoruz. İnternet bağlantını kontrol et.",
        notConfigured: "Bu özellik henüz hazır değil.",
        generic: "Bir şeyler ters gitti.",
        crashTitle: "Hay aksi, Kobalune bir şeye takıldı.",
        insecureServer: "Kobalune hesabını yalnızca güvenli (https) bir bağlantıyla gönderir. Ayarlar'daki sunucu adresini kontrol et.",
        signInAgain: "Sunucu adresi değişti. Hesabını orada kullanmak için yeniden giriş yap.",
    },
    account: {
        errors: {
            generic: "Bilgilerini kontrol et.",
            email: "Geçerli bir e-posta adresi gir.",
            password: "Şifre en az 8 karakter olmalı.",
            username: "Kullanıcı adı 3–24 karakter olmalı; harf, rakam ve _ kullanabilirsin.",
        },
    },
    toast: {
        onScreen: "{name} artık ekranında ✨",
        swapped: "{name} yerine geçti ✨",
        favorited: "{name} favorilere eklendi",
        addFailed: "{name} eklenemedi: {error}",
        removeFailed: "Kaldırılamadı",
    },
    scene: {
        loaded_other: "“{name}” yüklendi — {count} karakter ekranında",
        loadFailed_other: "{count} karakter yüklenemedi",
    },
    pet: {
        walks: "Ekranında dolaşır",
        wanders: "Serbestçe gezinir",
        follows: "Fareni takip eder",
        bounces: "Kenarlardan seker",
        edgeSit: "Ekran kenarlarına oturur",
        sleeps: "Sen yokken uyuyakalır",
        clicks: "Tıklamalara tepki verir",
        notices: "İmlecini fark eder",
        drag: "Tutup sürükleyebilirsin",
        windows: "Pencerelerinin üstünde yürür",
        chase: "Diğer karakterleri kovalar",
        chaseButterflies: "Kelebek kovalar",
        flee: "Diğerlerinden kaçar",
        meet: "Diğer karakterlerle selamlaşır",
    },
    gifs: {
        untitled: "GIF",
    },
    settings: {
        browserPreview: "Tarayıcı önizlemesi (sahte çekirdek)",
    },
} as const satisfies Dictionary;
