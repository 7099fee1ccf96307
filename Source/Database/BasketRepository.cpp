#include "BasketRepository.h"

#include "SqliteConnection.h"
