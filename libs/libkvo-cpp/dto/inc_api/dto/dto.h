#pragma once
// All DTO item types.

#include <dto/array.h>
#include <dto/item.h>
#include <dto/structure.h>
#include <dto/value.h>
