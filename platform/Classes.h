// The container and component classes of the platform layer in one include:
// pointer lists, string lists, persistent objects, collections, components.
#pragma once

#include "Collections.h"
#include "Components.h"
#include "Lists.h"
#include "Metaclass.h"
#include "Persistent.h"
#include "StringLists.h"
