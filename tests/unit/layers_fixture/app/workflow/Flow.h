#pragma once
#include "Store.h"
#include "Tool.h"
