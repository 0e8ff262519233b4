#pragma once
// Services of the application shell: sessions, request shaping and the
// self-update (release check, verified download and staging, update helper).

#include "services/release_check.h"
#include "services/update_download.h"
#include "services/update_helper.h"
