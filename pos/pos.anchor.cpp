// Library anchor; the folder's units are added beside it.
