// Opening a web page in the desktop's browser, for
// Application.open_url_in_browser.
//
// The page's address goes to the desktop's opener "xdg-open" as its one
// argument, with no shell in between, so no character of it (blanks, quotes,
// ';', '$(') can change what runs. Only "http://" and "https://" addresses
// are handed over; any other scheme (file:, javascript:, a bare path, an
// option such as "--help") opens nothing, and the script function logs the
// address it refused.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "script/utility_script_api.h"

extern char** environ;

namespace torven {

namespace {

// Openers started and not yet collected. The opener hands the page to the
// browser and ends; each call collects those that have ended, so they do not
// stay behind as zombies. Main thread only.
constexpr u32 max_pending_openers = 8;
pid_t pending_openers[max_pending_openers] = {};

void collect_finished_openers() {
    for (pid_t& pid : pending_openers) {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0)
            pid = 0;
    }
}

void remember_opener(pid_t pid) {
    for (pid_t& slot : pending_openers) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
    // More openers running at once than slots: this one is collected when
    // the process ends.
}

bool is_web_address(const char* text) {
    return std::strncmp(text, "http://", 7) == 0 || std::strncmp(text, "https://", 8) == 0;
}

}  // namespace

bool open_url_in_browser(const String& url) {
    collect_finished_openers();
    if (!is_web_address(url.c_str()))
        return false;
    char opener[] = "xdg-open";
    char* const argv[] = {opener, const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
    if (error != 0) {
        log_message("Application", "cannot start %s: %s", opener, std::strerror(error));
        return false;
    }
    remember_opener(pid);
    return true;
}

int application_open_url_in_browser(lua_State* L) {
    constexpr const char* function = "Application.open_url_in_browser";
    if (lua_type(L, 1) != LUA_TSTRING) {
        log_message("Script", "%s: argument 1 is not a web address", function);
        return 0;
    }
    const char* url = lua_tostring(L, 1);
    if (!is_web_address(url)) {
        log_message("Script", "%s: \"%s\" is not a web address (http:// or https://); nothing is opened", function,
                    url);
        return 0;
    }
    open_url_in_browser(String(url));
    return 0;
}

}  // namespace torven
