/* Resource ids of the pictures built into the program; shared by Project1.rc and the C++ code. */
#pragma once

#define IDR_IMAGE1_BACKUP 101
#define IDR_IMAGE2_TICK 102
#define IDR_IMAGE3_CROSS 103
#define IDR_IMAGE4_DELETE 104
#define IDR_IMAGE5_RESTORE 105
#define IDR_IMAGE6_DELETE_ALL 106
