#pragma once
// The maker's and the product's names and the maker's download pages, shared by the GUI
// library and the application shell.

namespace vadid_maker {

// The maker, as the desktop and the tray icon's tool tip show it.
inline constexpr char kMakerName[] = "Vantor";
// The product.
inline constexpr char kProductName[] = "Orvy";
// The name the desktop shows for the running program.
inline constexpr char kApplicationDisplayName[] = "Vantor Orvy";
// The download page on the maker's German site (German user interface).
inline constexpr char kDownloadPageGerman[] = "https://de.vantor.example/download-vantor-orvy";
// The download page on the maker's international site (every other language).
inline constexpr char kDownloadPageInternational[] =
    "https://www.vantor.example/download-vantor-orvy";

} // namespace vadid_maker
