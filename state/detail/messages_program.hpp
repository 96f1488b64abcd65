// The texts of the program itself: its start, the tray, screen capture, settings hints and where the data lives.
// One row per key: the key, its English text, its Russian text, one below the other, in key order.
// message_table.cpp joins the areas into the one table.
#pragma once

#include <array>

#include "state/messages.hpp"

namespace th::state::detail {

// clang-format off
inline constexpr auto kProgramMessages = std::to_array<Message>({
    {"app.already_running",
     "Tallyhour is already running",
     "Tallyhour уже запущен"},
    {"app.fallback_warning",
     "The program folder is read-only. Data is stored in {path}",
     "Каталог программы только для чтения. Данные сохраняются в {path}"},
    {"screen.canceled",
     "cancelled",
     "отменено"},
    {"screen.capture_failed",
     "Failed to set up capture (code {err})",
     "Не удалось установить захват (код {err})"},
    {"screen.timeout",
     "Capture setup timed out",
     "Таймаут установки захвата"},
    {"screen.windows_only",
     "Native capture is only available on Windows",
     "Нативный захват доступен только в Windows"},
    {"settings.server_http_hint",
     "The local server uses HTTP — http:// was used instead of https://.",
     "Локальный сервер работает по HTTP — использован http:// вместо https://."},
    {"storage.size_gb",
     "{n} GB",
     "{n} ГБ"},
    {"storage.size_kb",
     "{n} KB",
     "{n} КБ"},
    {"storage.size_mb",
     "{n} MB",
     "{n} МБ"},
    {"storage.warning_cloud",
     "Data is stored in a cloud-synced folder — cloud sync can corrupt the database. Move the app out of the cloud folder.",
     "Данные хранятся в облачной папке — синхронизация может повредить базу. Перенесите программу из облачной папки."},
    {"storage.warning_network",
     "Data is stored on a network drive — risk of database corruption. Move the app to a local disk.",
     "Данные хранятся на сетевом диске — это риск повреждения базы. Перенесите программу на локальный диск."},
    {"storage.warning_removable",
     "Data is stored on a removable drive — risk of database corruption. Move the app to a local disk.",
     "Данные хранятся на съёмном диске — это риск повреждения базы. Перенесите программу на локальный диск."},
    {"tray.quit",
     "Quit",
     "Выход"},
    {"tray.quit_busy",
     "A long task is still running. Quit once it has finished? The window closes now; the task ends as it would "
     "have, nothing is lost.",
     "Ещё выполняется долгая задача. Выйти, когда она завершится? Окно закроется сразу; задача доведётся до конца, "
     "ничего не потеряется."},
    {"tray.quit_busy_title",
     "Quit Tallyhour",
     "Выход из Tallyhour"},
    {"tray.show",
     "Show",
     "Показать"},
});
// clang-format on

}  // namespace th::state::detail
