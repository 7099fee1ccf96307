#include "SampleEditStateRepository.h"

#include "SqliteConnection.h"
