#pragma once
// The application whose game object hears about script errors that do not
// end the program.
//
// register_script_modules records the application once, on the main thread,
// before any script runs; report_script_error then calls the game object's
// on_script_error. Without a recorded application or game, a report does
// nothing. Errors are reported from the thread that owns the failing state.
//
//   record_script_application(application);
//   report_script_error();

namespace torven {

class Application;

void record_script_application(Application* application);
Application* script_application();
void report_script_error();

}  // namespace torven
