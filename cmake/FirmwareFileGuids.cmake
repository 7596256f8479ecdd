# The names of the firmware files that the firmware build makes (module/FirmwareFile.cmake,
# integration/mm7keeper/, tests/integration/consumer/), and of the PPI the consumer's dependency
# expression waits for. The host build reads the module's for the .inf of the release (packaging/).
set(CPBOOT_MODULE_FILE_GUID E1B797E4-F836-4C0F-B35A-09B191A21324)
set(CPBOOT_MM7_KEEPER_FILE_GUID D8097D73-F569-4FE4-A706-79D5E04EDCB5)
set(CPBOOT_CONSUMER_FILE_GUID 541EDAC7-C6E3-473A-BA5E-AA38CFDD5130)
set(CPBOOT_BOOT_PPI_GUID 794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698)
