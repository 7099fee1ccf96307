#include "PeakPyramidRepository.h"

#include "SqliteConnection.h"
