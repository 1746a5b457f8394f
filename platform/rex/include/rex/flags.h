// The runtime's own settings, registered by the runtime itself. Each accessor returns a reference
// to the setting's storage; the registry (rex/cvar.h) reaches the same storage by name. Folders
// are UTF-8 paths; an empty folder means "decided by the application".
#pragma once

#include <cstdint>
#include <string>

std::string& FLAGS_game_data_root_storage_();
std::string& FLAGS_user_data_root_storage_();
std::string& FLAGS_update_data_root_storage_();
std::string& FLAGS_cache_root_storage_();
std::string& FLAGS_metadata_root_storage_();
std::string& FLAGS_content_overlay_root_storage_();

std::string& FLAGS_log_level_storage_();  // "trace", "debug", "info", "warn", "error", ...
bool& FLAGS_log_verbose_storage_();
bool& FLAGS_log_to_files_storage_();  // default false: no log files unless asked for

bool& FLAGS_fullscreen_storage_();

std::string& FLAGS_save_file_name_storage_();
uint32_t& FLAGS_save_file_guest_chars_storage_();
uint32_t& FLAGS_user_language_storage_();
uint32_t& FLAGS_rexcrt_heap_size_mb_storage_();

std::string& FLAGS_net_title_server_ip_storage_();
std::string& FLAGS_net_bind_ip_storage_();
std::string& FLAGS_net_gamertag_storage_();
