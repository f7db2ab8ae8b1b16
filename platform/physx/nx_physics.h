#pragma once
// Everything of the physics interface in one include.

#include "physx/nx_controller.h"
#include "physx/nx_physics_sdk.h"
