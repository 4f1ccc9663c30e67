#pragma once
#include "Line.h"
#include "Window.h"
