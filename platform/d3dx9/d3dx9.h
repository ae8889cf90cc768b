// D3DX 9: the utility library's matrices, texture loading and shader tools.
#pragma once

#include "d3d9.h"
#include "d3dx9math.h"
#include "d3dx9shader.h"
#include "d3dx9tex.h"
