/*
 * Passes the command line to runImporterApp and returns its result as exit status.
 */
#include "velm/desktop/importer_app.h"

int main(int argc, char** argv) { return velm::runImporterApp(argc, argv); }
