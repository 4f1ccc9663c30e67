#pragma once
#include "Window.h"
#include "Line.h"
