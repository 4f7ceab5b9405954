// Resource ids of the module PALVO.OCX (module.rc), shared with the code
// that loads them.
#pragma once

// String table: user type names and the property pages' captions.
#define IDS_PALVO_CONTROL 1
#define IDS_PALVO_PROPPAGE 2
#define IDS_PALVO_MDI_CONTROL 3
#define IDS_PALVO_MDI_PROPPAGE 4
#define IDS_PALVO_PROPPAGE_CAPTION 200
#define IDS_PALVO_MDI_PROPPAGE_CAPTION 201

// Dialogs: the About box and the two property pages.
#define IDD_ABOUTBOX_PALVO 1
#define IDD_PROPPAGE_PALVO 200
#define IDD_PROPPAGE_PALVO_MDI 201

// Bitmaps: the toolbox pictures of the two controls and the About picture.
#define IDB_PALVO 1
#define IDB_PALVO_MDI 2
#define IDB_ABOUT_PALVO 208

// Controls of the About box.
#define IDC_ABOUT_PICTURE 791
#define IDC_ABOUT_VERSION 790

// Texts that code never addresses.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
