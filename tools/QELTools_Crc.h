// QELTools: Crc (filled in by its unit).
#pragma once
