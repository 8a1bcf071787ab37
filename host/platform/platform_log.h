// The system log for the plug-in's messages. Lines go to syslog(3) with the given priority
// (LOG_ERR, LOG_DEBUG and the rest of <syslog.h>). A process may install a hook instead, which
// then receives every line in place of syslog: the tests read the plug-in's lines through it.
#ifndef QN_HOST_PLATFORM_PLATFORM_LOG_H
#define QN_HOST_PLATFORM_PLATFORM_LOG_H

#include <syslog.h>

#include <functional>
#include <string>

namespace qn::gen::platform {

using SystemLogHook = std::function<void(int priority, const std::string &line)>;

// printf-style; the formatted line is handed on whole.
void system_log(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Installs the hook (an empty one restores syslog); returns the previous hook.
SystemLogHook set_system_log_hook(SystemLogHook hook);

}  // namespace qn::gen::platform

#endif
