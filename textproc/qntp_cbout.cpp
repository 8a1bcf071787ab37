#include "textproc/qntp_cbout.h"
