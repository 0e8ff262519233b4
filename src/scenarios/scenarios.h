#pragma once
// Practice scenarios: loading the exercises and comparing a result with one.

#include "scenarios/practice_scenarios.h"
