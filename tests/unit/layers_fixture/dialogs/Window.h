#pragma once
#include "Flow.h"
