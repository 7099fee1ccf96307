/*
 * Supplies the program's entry point, which runs VeltoApplication under JUCE.
 */
#include "VeltoApplication.h"

START_JUCE_APPLICATION (VeltoApplication)
