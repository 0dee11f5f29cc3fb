// Building and running the desktop application; does not return.
#pragma once

namespace velto::shell {
int run_app();
}
