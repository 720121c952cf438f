// Resource ids of YZMain.rc (included by the script and by the sources that
// describe the same resources for the headless dialogs).
#ifndef YZ_UPD_RESOURCE_H
#define YZ_UPD_RESOURCE_H

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_YZUPDATE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_YZPROGRESS_DIALOG 129
#define IDD_WAIT_DIALOG 130
#define IDC_PROGRESS 1001
#define IDC_STATUS 1002
#define IDC_PERCENT 1003
#define IDC_CLOSE 1004

#endif
