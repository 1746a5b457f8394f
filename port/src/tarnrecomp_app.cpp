#include "tarnrecomp_app.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>
#include <rex/runtime.h>
#include <rex/system/graphics_system.h>
#include <rex/ui/message_box.h>
#include <rex/vfs.h>
#include <tarnrecomp_pch.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "app/mp_launch.h"
#include "app/run_logs.h"
#include "base/core_log.h"
#include "base/file_io.h"
#include "base/settings_files.h"
#include "base/shared_state.h"
#include "coop/coop_neighbours.h"
#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/mask_exchange.h"
#include "coop/players_window.h"
#include "coop/presence_state.h"
#include "coop/relay_client.h"
#include "coop/session_messages.h"
#include "coop/steam_net.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer/native_renderer.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/window_fit.h"
#include "gpu/renderer_settings.h"
#include "guest/guest_locks.h"
#include "input/action_keys.h"
#include "input/camera_prediction.h"
#include "input/input_config.h"
#include "input/keyboard_prompts.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/pad_neighbours.h"
#include "input/split_join.h"
#include "input/split_join_window.h"
#include "media/achievements.h"
#include "media/audio_settings.h"
#include "media/cutscene_skip.h"
#include "media/media_neighbours.h"
#include "media/movie_free_wait.h"
#include "media/subtitles.h"
#include "menus/menu_movies.h"
#include "menus/menu_neighbours.h"
#include "menus/menu_poll.h"
#include "menus/options_screen.h"
#include "menus/player_one_poll.h"
#include "online/mask_locker.h"
#include "online/mask_neighbours.h"
#include "online/online_mode.h"
#include "online/relay_link.h"
#include "reports/crash_report.h"
#include "sim/aspect_ratio.h"
#include "sim/camera_interp.h"
#include "sim/coop_debug.h"
#include "sim/desync_correction.h"
#include "sim/frame_limiter.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "sim/sim_neighbours.h"
#include "sim/teleport.h"
#include "text/game_language.h"
#include "ui/autopilot/virtual_pad.h"
#include "ui/dialog.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/perf_overlay.h"
#include "ui/menu/perf_sampler.h"
#include "ui/menu/perf_stats.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"

QEL_CVAR_STRING(graphics_backend, "any", "GPU", "Graphics API backend: any, d3d12, vulkan",
                .allowed({"any", "d3d12", "vulkan"}));
QEL_CVAR_STRING(qel_dump_image, "", "Debug",
                "Write the loaded executable image (0x82000000 up) to this file at startup");

namespace qel::app {

namespace {

constexpr uint32_t kDumpBase = 0x82000000u;
constexpr uint32_t kDumpSize = 0x018C0000u;

// Why the content root found gives the program nothing to start with (empty when it does, or
// when the game's folder is the user's setting): set while the paths are configured, reported
// before the runtime is made.
std::string content_root_problem;

// The graphics system and the overlay host must agree for the whole run, while the settings
// files are read again between the two decisions: the choice is made once and kept here.
std::atomic<bool> native_gpu_chosen{false};

// The threads the modules started, stopped and joined before what they read goes (a second call
// finds them stopped). The renderer's own threads end with the renderer.
void StopPortThreads() {
  // The co-op threads (the presence loop, its lobby query, the host watches, the name searches,
  // the players refresh, the relay) read the game's memory and the settings.
  qel::invite::StopPresence();
  // The online services' threads read the settings, the service store and the masks folder.
  qel::zq::StopOnlineServices();
  // The perf sampler reads the adapter the renderer chose and its present stamps.
  qel::perf::StopSampler();
  // Last, so that a crash in the stops above still has its dump written apart.
  qel::crash::StopCrashDumpWriter();
}

}  // namespace

bool NativeGpuChosen() {
  return native_gpu_chosen.load(std::memory_order_acquire);
}

}  // namespace qel::app

TarnrecompApp::TarnrecompApp(rex::ui::WindowedAppContext& app_context)
    : rex::ReXApp(app_context, qel::app::kAppName, PPCImageConfig, "") {}

// An app whose module set-up ran and that goes without the framework's teardown (a start-up
// that failed later) still stops the port's threads before the settings they read go.
TarnrecompApp::~TarnrecompApp() {
  qel::app::StopPortThreads();
}

std::unique_ptr<rex::ui::WindowedApp> CreateApp(rex::ui::WindowedAppContext& app_context) {
  return std::make_unique<TarnrecompApp>(app_context);
}

void TarnrecompApp::ConfigurePaths(rex::PathConfig& paths) {
  // The runtime writes its log as "logs/<name>.log" beside the executable.
  qel::logs::RotateRunLogs(rex::filesystem::GetExecutableFolder() / "logs" /
                           (std::string(qel::app::kAppName) + ".log"));
  qel::app::content_root_problem.clear();
  if (paths.game_data_root.empty()) {
    const qel::settings::ContentRootSearch search = qel::settings::SearchContentRoot();
    qel::app::content_root_problem = qel::settings::ContentRootProblem(search);
    paths.game_data_root = qel::settings::FindContentRoot() / "assets";
  }
  paths.config_file = qel::settings::SettingsFolder() / "hardware.toml";
  // The log file does not exist yet: what is wrong with the files is said by the module set-up's
  // load, which reads them all again.
  qel::settings::LoadSettingsFiles(qel::settings::LoadReports::kHeldBack);
  if (rex::cvar::GetFlagByName("save_file_name").empty()) {
    rex::cvar::SetFlagByName("save_file_name", "player");
    rex::cvar::SetFlagByName("save_file_guest_chars", "3");
  }
}

bool TarnrecompApp::ConstructRuntime(const rex::PathConfig& paths) {
  qel::debug::SetGameDataRoot(paths.game_data_root);
  // The framework would name its game-folder setting, which the user did not give.
  if (!qel::app::content_root_problem.empty()) {
    QEL_ERROR("{}", qel::app::content_root_problem);
    rex::ShowSimpleMessageBox(rex::SimpleMessageBoxType::kError, qel::app::content_root_problem);
    return false;
  }
  return rex::ReXApp::ConstructRuntime(paths);
}

void TarnrecompApp::OnPreSetup(rex::RuntimeConfig& config) {
  QEL_INFO("Brakmoor port {}", qel::app::kVersion);
  qel::mplaunch::WaitForParentProcess();

  bool native = FLAGS_qel_native_gpu_storage_() == "on";
  qel::app::native_gpu_chosen.store(native, std::memory_order_release);
  if (native) {
    config.graphics = qel::gpu::CreateNativeGraphicsSystem();
    qel::gpu::SetRendererCalls(qel::gpu::NativeRendererCalls());
    return;
  }
  std::string backend = FLAGS_graphics_backend_storage_();
  if (backend == "any")
    return;
  if (!config.gpu_plugin.empty()) {
    config.graphics = rex::system::LoadGpuPlugin(config.gpu_plugin, backend);
    if (!config.graphics)
      QEL_WARN("graphics_backend '{}' unavailable, falling back to automatic selection", backend);
  }
}

void TarnrecompApp::OnImageLoaded() {
  const std::string& file = FLAGS_qel_dump_image_storage_();
  rex::Runtime* runtime = rex::Runtime::instance();
  if (file.empty() || !runtime || !runtime->virtual_membase())
    return;
  qel::fileio::File out = qel::fileio::Open(file, "wb");
  if (!out)
    return;
  std::fwrite(runtime->virtual_membase() + qel::app::kDumpBase, 1, qel::app::kDumpSize, out.get());
}

void TarnrecompApp::MountUtilityDrive() {
  rex::Runtime* runtime = this->runtime();
  if (!runtime || !runtime->file_system())
    return;
  std::filesystem::path folder = runtime->cache_root() / "utility";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto device =
      std::make_unique<rex::filesystem::HostPathDevice>("\\UTILITY", folder, false, false);
  if (device->Initialize() && runtime->file_system()->RegisterDevice(std::move(device))) {
    runtime->file_system()->RegisterSymbolicLink("cache:", "\\UTILITY");
    return;
  }
  QEL_WARN("utility drive: could not mount {}", rex::path_to_utf8(folder));
}

void TarnrecompApp::OnModuleSetup() {
  // Without the runtime's critical-section entry the game's first contended lock could not be
  // entered: stop here, with the reason, rather than at that lock.
  if (!qel::waits::CheckGuestLockExport()) {
    qel::waits::StopWithoutGuestLockExport();
  }
  qel::settings::LoadSettingsFiles();
  qel::crash::InstallCrashHandlers();
  // A dialog that no overlay can show still answers, on the UI thread.
  qel::dialog::SetUiContext(&app_context());
  MountUtilityDrive();
  // The online mode starts the relay client above it and waits for its sign-in; the tunnel
  // sends its player key.
  qel::zq::RelayLink relay;
  relay.start_relay = qel::relay::StartRelay;
  relay.wait_relay_sign_in = [](uint32_t timeout_ms) {
    return qel::relay::WaitRelaySignIn(static_cast<int>(timeout_ms));
  };
  relay.player_key_hex = qel::relay::PlayerKeyHex;
  qel::zq::SetRelayLink(relay);
  qel::zq::StartOnlineServices();
  // The co-op layer's calls upward and into modules not in the program yet.
  qel::invite::CoopNeighbours coop;
  coop.on_partner_skipped = qel::skip::OnPartnerSkipped;
  coop.queue_teleport = qel::teleport::QueueTeleport;
  coop.on_resync_message = qel::resync::OnResyncMessage;
  qel::invite::SetCoopNeighbours(coop);
  qel::invite::StartPresence();
  if (FLAGS_qel_net_mode_storage_() == "steam")
    qel::steam::StartSteam();
  // The mask locker asks the partner's masks through the presence service; the cutscene masks
  // scan while the movies track a playing cinematic.
  qel::masks::MaskNeighbours masks;
  masks.request_mask_list = qel::invite::RequestMaskList;
  masks.request_mask_data = qel::invite::RequestMaskData;
  masks.cinematic_playing = qel::skip::CinematicPlaying;
  qel::masks::SetMaskNeighbours(masks);
  {
    rex::Runtime* runtime = this->runtime();
    qel::masks::StartMaskLocker(
        qel::settings::FindContentRoot() / "CustomMasks",
        runtime ? runtime->cache_root() / "utility" : std::filesystem::path());
  }
  const bool native_gpu = qel::app::NativeGpuChosen();
  qel::gpu::RendererNeighbours renderer;
  // The present thread paces to the game loop's target while the frame rate is unlocked.
  renderer.fps_target = qel::pacing::FpsTarget;
  renderer.fps_unlocked = [] { return FLAGS_qel_fps_unlock_storage_().Load(); };
  // The renderer's FXAA stands in for the game's edge anti-aliasing at 2.
  renderer.antialiasing = [] { return FLAGS_qel_antialiasing_storage_().Load(); };
  // The ambient occlusion works at the on-foot camera's widened field of view.
  renderer.camera_fov = qel::interp::CameraFov;
  // The aspect-ratio update refits the menu mouse's live menu movies; the drawn camera adds the
  // mouse aiming's turn that the simulation has not applied yet.
  qel::sim::SimNeighbours sim;
  sim.menu_movies = qel::menumouse::MenuMovies;
  sim.predicted_turn = qel::mouseaim::PredictedTurn;
  qel::sim::SetSimNeighbours(sim);
  // The menu movie guard asks whether a menu movie was on top a moment ago.
  qel::media::MediaNeighbours media;
  media.last_top_check = qel::menumouse::LastTopCheck;
  qel::media::SetMediaNeighbours(media);
  // The autopilot's pad and the recorder's button notes go into the pad poll with or without a
  // window; the window's own entries join below.
  {
    qel::input::PadNeighbours pad = qel::input::Neighbours();
    pad.autopilot_poll_pad = qel::autopilot::PollPad;
    pad.autopilot_note_pad_buttons = qel::autopilot::NotePadButtons;
    qel::input::SetPadNeighbours(pad);
  }
  if (rex::ui::Window* game_window = window()) {
    qel::shared::SetGameWindow(game_window->native_handle());
    qel::aspect::SetWindow(game_window->native_handle());
    if (!game_window->IsFullscreen())
      qel::gpu::FitWindowToWorkArea(game_window->native_handle());
    if (native_gpu) {
      qel::perf::OverlayNeighbours overlay;
      overlay.debug_menu_key = &FLAGS_qel_debug_menu_key_storage_();
      overlay.debug_toggle = qel::debug::Toggle;
      overlay.players_key = &FLAGS_qel_players_key_storage_();
      overlay.toggle_players = qel::invite::TogglePlayers;
      overlay.invite_accept_key = &FLAGS_qel_invite_accept_key_storage_();
      overlay.has_pending_invite = qel::invite::HasPendingInvite;
      overlay.accept_latest_invite = qel::invite::AcceptLatestInvite;
      overlay.partner_ping_ms = qel::invite::PartnerPingMs;
      overlay.overlay_mode = qel::perf::OverlayMode;
      overlay.cycle_overlay_mode = qel::perf::CycleOverlayMode;
      overlay.draw_overlay = qel::perf::DrawOverlay;
      overlay.load_overlay_fonts = qel::perf::LoadOverlayFonts;
      overlay.desync_report_count = qel::coopdebug::DesyncReportCount;
      overlay.subtitles_need_draw = qel::subtitles::NeedsDraw;
      overlay.draw_subtitles = qel::subtitles::Draw;
      qel::perf::SetOverlayNeighbours(overlay);
      rex::Runtime* runtime = this->runtime();
      qel::perf::Attach(game_window, runtime ? runtime->input_system() : nullptr);
    }
    qel::mouseaim::AttachMouseListener(game_window);
    qel::skip::AttachKeyListener(game_window);
    qel::padkeys::AttachWheelListener(game_window);
    qel::menumouse::SetWindow(game_window);
    qel::menumouse::MenuNeighbours menu_neighbours;
    menu_neighbours.show_versus_notice = qel::mplaunch::ShowVersusNotice;
    menu_neighbours.versus_title = qel::mplaunch::VersusTitle;
    menu_neighbours.versus_message = qel::mplaunch::VersusMessage;
    qel::menumouse::SetMenuNeighbours(menu_neighbours);
    qel::actionkeys::SetWindow(game_window);
    qel::audio::StartOutputGain(game_window);
    qel::input::PadNeighbours neighbours = qel::input::Neighbours();
    neighbours.menu_player_one_poll = qel::menumouse::PlayerOnePoll;
    neighbours.menu_on_pad_poll = qel::menumouse::OnPadPoll;
    neighbours.menu_mode = qel::menumouse::MenuMode;
    neighbours.menu_wheel_button = qel::menumouse::WheelButton;
    neighbours.menu_add_wheel_step = qel::menumouse::AddWheelStep;
    neighbours.menu_shop_owner = qel::menumouse::ShopOwner;
    neighbours.menu_settings_on_pad = qel::menusettings::OnPad;
    neighbours.action_key_buttons = qel::actionkeys::ActionKeyButtons;
    neighbours.use_key_down = qel::actionkeys::UseKeyDown;
    neighbours.split_active_or_recent = qel::split::ActiveOrRecent;
    neighbours.split_active = qel::split::Active;
    neighbours.split_note_press = [](uint32_t user) {
      qel::split::NotePress(static_cast<int32_t>(user));
    };
    neighbours.invite_all = qel::invite::InviteAll;
    neighbours.accept_latest_invite = qel::invite::AcceptLatestInvite;
    neighbours.scripted_join = qel::invite::ScriptedJoin;
    neighbours.toggle_players = qel::invite::TogglePlayers;
    neighbours.show_players_if_closed = qel::invite::ShowPlayersIfClosed;
    neighbours.request_skip = qel::skip::RequestSkip;
    neighbours.debug_toggle = qel::debug::Toggle;
    neighbours.request_teleport = [] { qel::teleport::RequestTeleport(); };
    neighbours.cinematic_recent = qel::skip::CinematicRecent;
    if (native_gpu) {
      neighbours.key_down = [](uint32_t key) { return qel::menu::KeyDown(static_cast<int>(key)); };
      neighbours.open_split_window = qel::ui::OpenSplitJoinWindow;
      // The keyboard pictures the texture cache shows in place of the pad-button pictures.
      renderer.prompts_tick = qel::prompts::Tick;
      renderer.is_button_texture_shape = qel::prompts::IsButtonTextureShape;
      renderer.match_button_texture = qel::prompts::MatchButtonTexture;
      renderer.build_picture = qel::prompts::BuildPicture;
      renderer.picture_generation = qel::prompts::PictureGeneration;
      renderer.keyboard_viewport_rects = qel::prompts::KeyboardViewportRects;
      renderer.on_frame = qel::perf::OnFrame;
      renderer.note_present = qel::perf::NotePresent;
      renderer.set_adapter_luid = qel::perf::SetAdapterLuid;
    }
    qel::input::SetPadNeighbours(neighbours);
  }
  if (native_gpu)
    qel::gpu::SetRendererNeighbours(renderer);
  qel::actionkeys::MountInputConfig(runtime());
  qel::lang::Install(runtime());
  if (rex::Runtime* runtime = this->runtime())
    qel::ach::Setup(runtime->cache_root());
}

void TarnrecompApp::OnTeardown() {
  // Before the runtime goes: the gain thread sets the runtime's output gain, and a movie's free
  // would otherwise wait for a render thread that no longer runs.
  qel::audio::StopOutputGain();
  qel::movies::EndFreeWaits();
  qel::app::StopPortThreads();
}
