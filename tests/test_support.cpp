#include "recorder_window.h"
