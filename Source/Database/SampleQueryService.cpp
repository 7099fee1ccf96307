#include "SampleQueryService.h"

#include "SqliteConnection.h"
