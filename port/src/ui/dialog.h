// The port's modal dialog: a titled panel with a few lines and one or two buttons over a darkened
// game, in a port window, answered with the mouse, the keyboard or the first four XInput pads. A
// key or pad button answers only when pressed after the dialog opened and then released. Showing
// never blocks: the answer arrives later, on the UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rex::ui {
class WindowedAppContext;
}  // namespace rex::ui

namespace qel::dialog {

struct Spec {
  std::string title;               // drawn unchanged
  std::vector<std::string> lines;  // one drawn line each, no wrapping
  std::string ok_label;
  std::string cancel_label;  // empty: a notice with one button
  // Called once with the answer (true: confirmed) 0.2 s after it, as the dialog closes; may be
  // empty.
  std::function<void(bool)> on_answer;
};

// Any thread. Opens the port window of that id (a dialog of the same id is replaced). When no
// port window can open (the overlay host is not attached), the dialog answers as confirmed, with
// a log line, on a later turn of the UI thread of the context handed over below (without that
// context it never answers).
void Show(const std::string& window_id, Spec spec);

// The application, at set-up: the UI thread's context for answers of dialogs that cannot open.
void SetUiContext(rex::ui::WindowedAppContext* context);

}  // namespace qel::dialog
