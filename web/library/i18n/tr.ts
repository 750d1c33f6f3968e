// Turkish, the default language and the fallback for every missing English
// text. Sections and keys stand in the same order as in the English
// dictionary; only English has the singular (`_one`) forms.
import type { Dictionary } from "./engine.tsx";

export const tr = {
    app: {
        tagline: "Ekranına canlı bir şeyler koy.",
    },
    errors: {
        network: "Kobalune’a şu an ulaşamıyoruz. İnternet bağlantını kontrol et.",
        notConfigured: "Bu özellik henüz hazır değil.",
        generic: "Bir şeyler ters gitti.",
        crashTitle: "Hay aksi, Kobalune bir şeye takıldı.",
        insecureServer: "Kobalune hesabını yalnızca güvenli (https) bir bağlantıyla gönderir. Ayarlar'daki sunucu adresini kontrol et.",
        signInAgain: "Sunucu adresi değişti. Hesabını orada kullanmak için yeniden giriş yap.",
    },
    nav: {
        home: "Ana sayfa",
        discover: "Keşfet",
        trending: "Trend",
        new: "Yeni",
        categories: "Kategoriler",
        favorites: "Favoriler",
        mine: "Karakterlerim",
        onScreen: "Ekranda",
        gifs: "GIF’ler",
        create: "Oluştur",
        settings: "Ayarlar",
        main: "Ana gezinme",
        logoAria: "Kobalune ana sayfa",
    },
    account: {
        guest: "Misafir",
        you: "Sen",
        signedIn: "Giriş yapıldı",
        signUpHint: "Eşitlemek ve yayınlamak için kaydol",
        errors: {
            generic: "Bilgilerini kontrol et.",
            email: "Geçerli bir e-posta adresi gir.",
            password: "Şifre en az 8 karakter olmalı.",
            username: "Kullanıcı adı 3–24 karakter olmalı; harf, rakam ve _ kullanabilirsin.",
        },
    },
    mode: {
        aria: "Mod",
        edit: "Düzenle",
        play: "Oynat",
        switchHint: "Mod değiştir: {keys}",
    },
    topbar: {
        hideAll: "Hepsini gizle",
        showAll: "Hepsini göster",
        pauseAll: "Hepsini duraklat",
        resumeAll: "Hepsini sürdür",
    },
    search: {
        placeholder: "Karakter ve etiket ara…",
        aria: "Ara",
        clear: "Aramayı temizle",
        for: "“{q}” için ara",
        none: "Hızlı sonuç yok — her şeyde aramak için Enter’a bas.",
    },
    offline: {
        pill: "Çevrimdışı — yerleşik karakterler gösteriliyor",
        tooltip: "Arka planda kendiliğinden yeniden bağlanacağız.",
    },
    replace: {
        banner: "{name} için yeni bir karakter seç — yeri ve boyutu aynı kalır.",
    },
    card: {
        addToScreen: "Ekrana Ekle",
        added: "Eklendi",
        swapped: "Değiştirildi",
        useThis: "Bunu kullan",
        addAria: "Ekrana ekle: {name}",
        useInsteadAria: "Yerine kullan: {name}",
        favoriteAria: "Favorilere ekle: {name}",
        unfavoriteAria: "Favorilerden çıkar: {name}",
        openAria: "Aç: {name}",
        pet: "Evcil",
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
    update: {
        available: "Kobalune {version} hazır",
        whatsNew: "Yenilikler",
        installRestart: "Güncelle ve yeniden başlat",
        installing: "Güncelleme indiriliyor… %{progress}",
        notesTitle: "Kobalune {version} sürümündeki yenilikler",
        later: "Sonra",
        failed: "Güncelleme başarısız: {error}",
    },
    gifs: {
        untitled: "GIF",
    },
    create: {
        drop: "Bir dosyayı buraya bırak",
        dropNow: "Bırak gitsin!",
        formats: "GIF, PNG, APNG, WebP, WebM veya MP4 · en fazla 25 MB · şeffaf arka plan en iyisi",
        chooseFile: "Dosya seç",
    },
    onboarding: {
        skip: "Önce bir etrafa bakayım",
    },
    settings: {
        browserPreview: "Tarayıcı önizlemesi (sahte çekirdek)",
    },
} as const satisfies Dictionary;
