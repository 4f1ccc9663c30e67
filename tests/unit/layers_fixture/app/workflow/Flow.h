#pragma once
#include "Tool.h"
#include "Store.h"
