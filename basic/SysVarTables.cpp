// The system-variable tables of the Spectrum family (with the Interface 1
// extension and the 128K and +2A/+3 areas below the 48K block), the ZX80, the
// ZX81 and the Jupiter Ace. Each table ends with a row of address 0.
#include "basic/SysVar.h"

#include "foundation/PeripheralType.h"

namespace {

using T = SysVarType;

// The end row, copied into each table below; the default members give it address 0, count 0 and an
// empty name. A table is handed out as a bare pointer to its first row, so its length is lost and
// a reader knows where to stop only by this row. It has to stay last: without it a walk runs past
// the array, and a variable entered with address 0 would hide the rows after it.
constexpr SysVar kEnd{};

// The rows climb without a gap from 0x5C00 to 0x5CB5, so a row's address plus its size gives the
// address of the next row. STRMS has 19 words, 38 bytes or 0x26, and CHARS follows at 0x5C36;
// MEMBOT has 6 numbers of 5 bytes, 0x1E in all, and leads from 0x5C92 to NMIADD at 0x5CB0. A wrong
// count or kind breaks this chain, which makes it a quick check after an edit. The table serves
// every Spectrum model, alone or behind the area of a later machine.
constexpr SysVar kSpectrum48[] = {
    {"KSTATE", 0x5C00, 8, T::bytes, "Used in reading the keyboard"},
    {"LAST_K", 0x5C08, 1, T::bytes, "Stores newly pressed key"},
    {"REPDEL", 0x5C09, 1, T::bytes, "Time (in 50ths of a second) that a key must be held down before it repeats"},
    {"REPPER", 0x5C0A, 1, T::bytes, "Delay (in 50ths of a second) between successive repeats of a key held down"},
    {"DEFADD", 0x5C0B, 1, T::address, "Address of arguments of user defined function if one is being evaluated"},
    {"K_DATA", 0x5C0D, 1, T::bytes, "Stores 2nd byte of colour controls entered from keyboard"},
    {"TVDATA", 0x5C0E, 2, T::bytes, "Stores bytes of colour, AT and TAB controls going to television"},
    {"STRMS", 0x5C10, 19, T::word, "Addresses of channels attached to streams"},
    {"CHARS", 0x5C36, 1, T::address, "256 less than address of character set (which starts with space)"},
    {"RASP", 0x5C38, 1, T::bytes, "Length of warning buzz"},
    {"PIP", 0x5C39, 1, T::bytes, "Length of keyboard click"},
    {"ERR_NR", 0x5C3A, 1, T::bytes, "One less than the report code. Starts off at 255 (for -1) so PEEK 23610 gives 255"},
    {"FLAGS", 0x5C3B, 1, T::bytes, "Various flags to control the BASIC system"},
    {"TV_FLAG", 0x5C3C, 1, T::bytes, "Flags associated with the television"},
    {"ERR_SP", 0x5C3D, 1, T::address, "Address of item on machine stack to be used as error return"},
    {"LIST_SP", 0x5C3F, 1, T::address, "Address of return address from automatic listing"},
    {"MODE", 0x5C41, 1, T::bytes, "Specifies K, L, C, E or G cursor"},
    {"NEWPPC", 0x5C42, 1, T::word, "Line to be jumped to"},
    {"NSPPC", 0x5C44, 1, T::bytes, "Statement number in line to be jumped to"},
    {"PPC", 0x5C45, 1, T::word, "Line number of statement currently being executed"},
    {"SUBPPC", 0x5C47, 1, T::bytes, "Number within line of statement currently being executed"},
    {"BORDCR", 0x5C48, 1, T::bytes, "Border colour multiplied by 8; also contains the attributes for the lower screen"},
    {"E_PPC", 0x5C49, 1, T::word, "Number of current line (with program cursor)"},
    {"VARS", 0x5C4B, 1, T::address, "Address of variables"},
    {"DEST", 0x5C4D, 1, T::address, "Address of variable in assignment"},
    {"CHANS", 0x5C4F, 1, T::address, "Address of channel data"},
    {"CURCHL", 0x5C51, 1, T::address, "Address of information currently being used for input and output"},
    {"PROG", 0x5C53, 1, T::address, "Address of BASIC program"},
    {"NXTLIN", 0x5C55, 1, T::address, "Address of next line in program"},
    {"DATADD", 0x5C57, 1, T::address, "Address of terminator of last DATA item"},
    {"E_LINE", 0x5C59, 1, T::address, "Address of command being typed in"},
    {"K_CUR", 0x5C5B, 1, T::address, "Address of cursor"},
    {"CH_ADD", 0x5C5D, 1, T::address, "Address of the next character to be interpreted"},
    {"X_PTR", 0x5C5F, 1, T::address, "Address of the character after the ? marker"},
    {"WORKSP", 0x5C61, 1, T::address, "Address of temporary work space"},
    {"STKBOT", 0x5C63, 1, T::address, "Address of bottom of calculator stack"},
    {"STKEND", 0x5C65, 1, T::address, "Address of start of spare space"},
    {"BREG", 0x5C67, 1, T::bytes, "Calculator's b register"},
    {"MEM", 0x5C68, 1, T::address, "Address of area used for calculator's memory (usually MEMBOT)"},
    {"FLAGS2", 0x5C6A, 1, T::bytes, "More flags"},
    {"DF_SZ", 0x5C6B, 1, T::bytes, "The number of lines (including one blank line) in the lower part of the screen"},
    {"S_TOP", 0x5C6C, 1, T::word, "The number of the top program line in automatic listings"},
    {"OLDPPC", 0x5C6E, 1, T::word, "Line number to which CONTINUE jumps"},
    {"OSPCC", 0x5C70, 1, T::bytes, "Number within line of statement to which CONTINUE jumps"},
    {"FLAGX", 0x5C71, 1, T::bytes, "Various flags"},
    {"STRLEN", 0x5C72, 1, T::word, "Length of string type destination in assignment"},
    {"T_ADDR", 0x5C74, 1, T::address, "Address of next item in syntax table"},
    {"SEED", 0x5C76, 1, T::word, "The seed for RND. This is the variable that is set by RANDOMIZE"},
    {"FRAMES", 0x5C78, 1, T::counter3, "3 byte (least significant first), frame counter. Incremented every 20ms"},
    {"UDG", 0x5C7B, 1, T::address, "Address of first user defined graphic"},
    {"COORDS_X", 0x5C7D, 1, T::bytes, "x-coordinate of last point plotted"},
    {"COORDS_Y", 0x5C7E, 1, T::bytes, "y-coordinate of last point plotted"},
    {"P_POSN", 0x5C7F, 1, T::bytes, "33 column number of printer position"},
    {"PR_CC", 0x5C80, 1, T::address, "Full address of next position for LPRINT to print at (in the printer buffer)"},
    {"ECHO_E", 0x5C82, 2, T::bytes, "33 column number and 24 line number (in lower half) of end of input buffer"},
    {"DF_CC", 0x5C84, 1, T::word, "Address in display file of PRINT position"},
    {"DFCCL", 0x5C86, 1, T::word, "Like DF_CC for lower part of screen"},
    {"S_POSN_X", 0x5C88, 1, T::bytes, "33 column number for PRINT position"},
    {"S_POSN_Y", 0x5C89, 1, T::bytes, "24 line number for PRINT position"},
    {"SPOSNL", 0x5C8A, 2, T::bytes, "Like S_POSN for lower part"},
    {"SCR_CT", 0x5C8C, 1, T::bytes, "Counts scrolls: it is always 1 more than the number of scrolls that will be done "
                                    "before stopping with scroll?"},
    {"ATTR_P", 0x5C8D, 1, T::bytes, "Permanent current colours, etc (as set up by colour statements)"},
    {"MASK_P", 0x5C8E, 1, T::bytes, "Used for transparent colours, etc. Any bit that is 1 shows that the "
                                    "corresponding attribute bit is taken not from ATTR_P, but from what is already "
                                    "on the screen"},
    {"ATTR_T", 0x5C8F, 1, T::bytes, "Temporary current colours, etc (as set up by colour items)"},
    {"MASK_T", 0x5C90, 1, T::bytes, "Like MASK_P, but temporary"},
    {"P_FLAG", 0x5C91, 1, T::bytes, "More flags"},
    {"MEMBOT", 0x5C92, 6, T::number5, "Calculator's memory area; used to store numbers that cannot conveniently be "
                                      "put on the calculator stack"},
    {"NMIADD", 0x5CB0, 1, T::address, "Address of the routine a modified ROM calls on a non-maskable interrupt"},
    {"RAMTOP", 0x5CB2, 1, T::word, "Address of last byte of BASIC system area"},
    {"P_RAMT", 0x5CB4, 1, T::word, "Address of last byte of physical RAM"},
    kEnd,
};

// Starts at 0x5CB6, the byte after P_RAMT in the 48K table, and runs without a gap to COPIES at
// 0x5CEF, 58 bytes in all. FLAGS3, BAUD, N_STR1 and the five HD_ names also stand in the 128K
// table at other addresses. The sizes can differ too: N_STR1 is a 2-byte length here but a 10-byte
// file name there. Which of the two a name finds is settled by the order in GetSysVarTables.
constexpr SysVar kInterface1[] = {
    {"FLAGS3", 0x5CB6, 1, T::bytes, "Interface 1 flags"},
    {"VECTOR", 0x5CB7, 1, T::address, "Address used to extend the BASIC interpreter"},
    {"SBRT", 0x5CB9, 10, T::bytes, "Routine that pages the main ROM back in to call one of its subroutines"},
    {"BAUD", 0x5CC3, 1, T::word, "Value that sets the RS232 baud rate"},
    {"NTSTAT", 0x5CC5, 1, T::bytes, "Own network station number"},
    {"IOBORD", 0x5CC6, 1, T::bytes, "Border colour used during input and output"},
    {"SER_FL", 0x5CC7, 2, T::bytes, "Workspace used by the RS232 input"},
    {"SECTOR", 0x5CC9, 1, T::word, "Workspace used by the Microdrive routines"},
    {"CHADD_", 0x5CCB, 1, T::word, "Temporary store for CH_ADD"},
    {"NTRESP", 0x5CCD, 1, T::bytes, "Store for the network response code"},
    {"NTDEST", 0x5CCE, 1, T::bytes, "Destination station number of the network buffer"},
    {"NTSRCE", 0x5CCF, 1, T::bytes, "Source station number of the network buffer"},
    {"NTNUMB", 0x5CD0, 1, T::word, "Network block number"},
    {"NTTYPE", 0x5CD2, 1, T::bytes, "Network header type code"},
    {"NTLEN", 0x5CD3, 1, T::bytes, "Network data block length"},
    {"NTDCS", 0x5CD4, 1, T::bytes, "Network data block checksum"},
    {"NTCHS", 0x5CD5, 1, T::bytes, "Network header block checksum"},
    {"D_STR1", 0x5CD6, 1, T::word, "Drive number of the first file specifier"},
    {"S_STR1", 0x5CD8, 1, T::bytes, "Stream number of the first file specifier"},
    {"L_STR1", 0x5CD9, 1, T::bytes, "Device type of the first file specifier"},
    {"N_STR1", 0x5CDA, 1, T::word, "Length of the file name of the first file specifier"},
    {"N_STR1AD", 0x5CDC, 1, T::address, "Address of the file name of the first file specifier"},
    {"D_STR2", 0x5CDE, 1, T::word, "Drive number of the second file specifier"},
    {"S_STR2", 0x5CE0, 1, T::bytes, "Stream number of the second file specifier"},
    {"L_STR2", 0x5CE1, 1, T::bytes, "Device type of the second file specifier"},
    {"N_STR2", 0x5CE2, 1, T::word, "Length of the file name of the second file specifier"},
    {"N_STR2AD", 0x5CE4, 1, T::address, "Address of the file name of the second file specifier"},
    {"HD_00", 0x5CE6, 1, T::bytes, "File header: data type code"},
    {"HD_0B", 0x5CE7, 1, T::word, "File header: length of the data"},
    {"HD_0D", 0x5CE9, 1, T::address, "File header: start of the data"},
    {"HD_0F", 0x5CEB, 1, T::word, "File header: program length"},
    {"HD_11", 0x5CED, 1, T::word, "File header: autostart line number"},
    {"COPIES", 0x5CEF, 1, T::bytes, "Number of copies made by SAVE"},
    kEnd,
};

// Covers the page just below the 48K block, 0x5B00 to 0x5BFF, but not all of it: no row describes
// 0x5B85 to 0x5B87 or 0x5BB8 to 0x5BFE. The end of a variable must therefore come from its size
// and not from the address of the next row. TSTACK names only the top byte of a stack that grows
// down, so its size of 1 says nothing about the bytes in use below it. The HD_ and SC_ pairs are
// counted as two single bytes, not as a word.
constexpr SysVar kSpectrum128[] = {
    {"SWAP", 0x5B00, 20, T::bytes, "Paging subroutine"},
    {"YOUNGER", 0x5B14, 9, T::bytes, "Paging subroutine"},
    {"ONERR", 0x5B1D, 18, T::bytes, "Paging subroutine"},
    {"PIN", 0x5B2F, 5, T::bytes, "RS232 input pre-routine"},
    {"POUT", 0x5B34, 22, T::bytes, "RS232 token output pre-routine"},
    {"POUT2", 0x5B4A, 14, T::bytes, "RS232 output routine"},
    {"TARGET", 0x5B58, 1, T::word, "Address of the subroutine to call in ROM 1"},
    {"RETADDR", 0x5B5A, 1, T::word, "Return address in ROM 0"},
    {"BANK_M", 0x5B5C, 1, T::bytes, "Copy of the last byte written to port $7FFD"},
    {"RAMRST", 0x5B5D, 1, T::bytes, "RST 8 instruction, used by ROM 1 to report old errors to ROM 0"},
    {"RAMERR", 0x5B5E, 1, T::bytes, "Error number passed from ROM 1 to ROM 0"},
    {"BAUD", 0x5B5F, 1, T::word, "RS232 bit period in T-states / 26"},
    {"SERFL", 0x5B61, 2, T::bytes, "Second-character-received flag and the character"},
    {"COL", 0x5B63, 1, T::bytes, "Current printer column, from 1 to WIDTH"},
    {"WIDTH", 0x5B64, 1, T::bytes, "Printer paper width in columns"},
    {"TVPARS", 0x5B65, 1, T::bytes, "Number of inline parameters expected by RS232"},
    {"FLAGS3", 0x5B66, 1, T::bytes, "Various flags"},
    {"N_STR1", 0x5B67, 10, T::bytes, "File name used by the RAM disk"},
    {"HD_00", 0x5B71, 1, T::bytes, "RAM disk file header: file type"},
    {"HD_0B", 0x5B72, 2, T::bytes, "RAM disk file header: length of the block"},
    {"HD_0D", 0x5B74, 2, T::bytes, "RAM disk file header: start address of the block"},
    {"HD_0F", 0x5B76, 2, T::bytes, "RAM disk file header: offset to the variables"},
    {"HD_11", 0x5B78, 2, T::bytes, "RAM disk file header: autostart line number"},
    {"SC_00", 0x5B7A, 1, T::bytes, "RAM disk second file header: file type"},
    {"SC_0B", 0x5B7B, 2, T::bytes, "RAM disk second file header: length of the block"},
    {"SC_0D", 0x5B7D, 2, T::bytes, "RAM disk second file header: start address of the block"},
    {"SC_0F", 0x5B7F, 2, T::bytes, "RAM disk second file header: offset to the variables"},
    {"OLDSP", 0x5B81, 1, T::address, "Old stack pointer while TSTACK is in use"},
    {"SFNEXT", 0x5B83, 1, T::address, "End of the RAM disk catalogue"},
    {"ROW01", 0x5B88, 1, T::bytes, "Keypad data for rows 0 and 1"},
    {"ROW23", 0x5B89, 1, T::bytes, "Keypad data for rows 2 and 3"},
    {"ROW45", 0x5B8A, 1, T::bytes, "Keypad data for rows 4 and 5"},
    {"SYNRET", 0x5B8B, 1, T::address, "Return address for ONERR"},
    {"LASTV", 0x5B8D, 1, T::number5, "Last value printed by the calculator"},
    {"RNLINE", 0x5B92, 1, T::address, "Address of the length bytes of the line being renumbered"},
    {"RNFIRST", 0x5B94, 1, T::word, "First line number when renumbering"},
    {"RNSTEP", 0x5B96, 1, T::word, "Step between line numbers when renumbering"},
    {"STRIP1", 0x5B98, 32, T::bytes, "Stripe bitmap used when the keypad is scanned"},
    {"TSTACK", 0x5BFF, 1, T::bytes, "Temporary stack, growing down from here"},
    kEnd,
};

// The same page as the 128K table in another layout. From 0x5B58 to 0x5B66 the two agree on
// addresses, but much of the rest moves: OLDSP is at 0x5B6A here and at 0x5B81 there, LASTV at
// 0x5B6E and 0x5B8D. Some names differ as well, BANKM against BANK_M and RCLINE against RNLINE, so
// a name that works on one machine may find nothing on the other. SERFL is one word here and two
// bytes there, 2 bytes either way. Nothing is listed between the end of STRIP2 at 0x5B8B and
// TSTACK.
constexpr SysVar kSpectrumPlus3[] = {
    {"SWAP", 0x5B00, 16, T::bytes, "Paging subroutine"},
    {"STOO", 0x5B10, 17, T::bytes, "Paging subroutine, entered with interrupts disabled and AF, BC on the stack"},
    {"YOUNGER", 0x5B21, 9, T::bytes, "Paging subroutine"},
    {"REGNUOY", 0x5B2A, 16, T::bytes, "Paging subroutine"},
    {"ONERR", 0x5B3A, 24, T::bytes, "Paging subroutine"},
    {"OLDHL", 0x5B52, 1, T::word, "Temporary store of HL while ROMs are switched"},
    {"OLDBC", 0x5B54, 1, T::word, "Temporary store of BC while ROMs are switched"},
    {"OLDAF", 0x5B56, 1, T::word, "Temporary store of AF while ROMs are switched"},
    {"TARGET", 0x5B58, 1, T::word, "Address of the subroutine to call in ROM 3"},
    {"RETADDR", 0x5B5A, 1, T::word, "Return address in ROM 1"},
    {"BANKM", 0x5B5C, 1, T::bytes, "Copy of the last byte written to port $7FFD"},
    {"RAMRST", 0x5B5D, 1, T::bytes, "RST 8 instruction, used by ROM 1 to report old errors to ROM 3"},
    {"RAMERR", 0x5B5E, 1, T::bytes, "Error number passed from ROM 1 to ROM 3"},
    {"BAUD", 0x5B5F, 1, T::word, "RS232 bit period in T-states / 26"},
    {"SERFL", 0x5B61, 1, T::word, "Second-character-received flag and the character"},
    {"COL", 0x5B63, 1, T::bytes, "Current printer column, from 1 to WIDTH"},
    {"WIDTH", 0x5B64, 1, T::bytes, "Printer paper width in columns"},
    {"TVPARS", 0x5B65, 1, T::bytes, "Number of inline parameters expected by RS232"},
    {"FLAGS3", 0x5B66, 1, T::bytes, "Various flags"},
    {"BANK678", 0x5B67, 1, T::bytes, "Copy of the last byte written to port $1FFD"},
    {"XLOC", 0x5B68, 1, T::bytes, "X position used by the unexpanded COPY command"},
    {"YLOC", 0x5B69, 1, T::bytes, "Y position used by the unexpanded COPY command"},
    {"OLDSP", 0x5B6A, 1, T::word, "Old stack pointer while TSTACK is in use"},
    {"SYNRET", 0x5B6C, 1, T::word, "Return address for ONERR"},
    {"LASTV", 0x5B6E, 5, T::bytes, "Last value printed by the calculator"},
    {"RCLINE", 0x5B73, 1, T::word, "Line being renumbered"},
    {"RCSTART", 0x5B75, 1, T::word, "First line number when renumbering"},
    {"RCSTEP", 0x5B77, 1, T::word, "Step between line numbers when renumbering"},
    {"LODDRV", 0x5B79, 1, T::bytes, "Drive used by LOAD, VERIFY and MERGE: 'T' for tape, else 'A', 'B' or 'M'"},
    {"SAVDRV", 0x5B7A, 1, T::bytes, "Drive used by SAVE: 'T' for tape, else 'A', 'B' or 'M'"},
    {"DUMPLF", 0x5B7B, 1, T::bytes, "Line feed in 1/216ths of an inch used by COPY EXP"},
    {"STRIP1", 0x5B7C, 8, T::bytes, "First stripe bitmap"},
    {"STRIP2", 0x5B84, 8, T::bytes, "Second stripe bitmap"},
    {"TSTACK", 0x5BFF, 1, T::bytes, "Temporary stack, growing down from here"},
    kEnd,
};

// Runs without a gap from 0x4000 up to PROG at 0x4028. PROG differs in nature from the Spectrum
// variable of that name: the Spectrum keeps a pointer to the program at 0x5C53, whereas here the
// program itself begins at the listed address. That is why it is a single byte and not an address;
// read as a pointer, it would yield the first two bytes of the program.
constexpr SysVar kZX80[] = {
    {"ERR_NR", 0x4000, 1, T::bytes, "One less than the report code"},
    {"FLAGS", 0x4001, 1, T::bytes, "Various flags to control the BASIC system"},
    {"PPC", 0x4002, 1, T::word, "Line number of the statement being executed"},
    {"P_PTR", 0x4004, 1, T::address, "Position in RAM of the K or L cursor"},
    {"E_PPC", 0x4006, 1, T::word, "Number of the current line (with the program cursor)"},
    {"VARS", 0x4008, 1, T::address, "Address of the variables"},
    {"E_LINE", 0x400A, 1, T::address, "Address of the line being edited"},
    {"D_FILE", 0x400C, 1, T::address, "Start of the display file"},
    {"DF_EA", 0x400E, 1, T::address, "Address of the start of the lower screen"},
    {"DF_END", 0x4010, 1, T::address, "End of the display file"},
    {"DF_SZ", 0x4012, 1, T::bytes, "Number of lines in the lower screen"},
    {"S_TOP", 0x4013, 1, T::word, "Number of the top program line in automatic listings"},
    {"X_PTR", 0x4015, 1, T::address, "Address of the character before the error marker"},
    {"OLDPPC", 0x4017, 1, T::word, "Line number to which CONTINUE jumps"},
    {"FLAGX", 0x4019, 1, T::bytes, "More flags"},
    {"T_ADDR", 0x401A, 1, T::address, "Address of the next item in the syntax table"},
    {"SEED", 0x401C, 1, T::word, "The seed for RND, set by RANDOMISE"},
    {"FRAMES", 0x401E, 1, T::word, "Counts the frames displayed"},
    {"DEST", 0x4020, 1, T::address, "Address of the variable in an assignment"},
    {"RESULT", 0x4022, 1, T::word, "Value of the last expression"},
    {"S_POSN_X", 0x4024, 1, T::bytes, "Column number of the PRINT position"},
    {"S_POSN_Y", 0x4025, 1, T::bytes, "Line number of the PRINT position"},
    {"CH_ADD", 0x4026, 1, T::address, "Address of the next character to be interpreted"},
    {"PROG", 0x4028, 1, T::bytes, "Start of the BASIC program"},
    kEnd,
};

// Begins at the same 0x4000 as the ZX80 table, but the layouts part after FLAGS: VARS is at 0x4010
// here and at 0x4008 there, so an address from one must not be used with the other. The two unused
// areas have rows of their own with empty descriptions, which keeps the chain unbroken up to PROG
// at 0x407D. PRBUFF shows the sum: 33 bytes (0x21) from 0x403C lead to MEMBOT at 0x405D, whose 30
// bytes lead to 0x407B. As on the ZX80, PROG is the program's first byte and not a pointer to it.
constexpr SysVar kZX81[] = {
    {"ERR_NR", 0x4000, 1, T::bytes, "1 less than the report code. Starts off at 255 (for -1)"},
    {"FLAGS", 0x4001, 1, T::bytes, "Various flags to control the BASIC system"},
    {"ERR_SP", 0x4002, 1, T::word, "Address of first item on machine stack (after GOSUB returns)"},
    {"RAMTOP", 0x4004, 1, T::word, "Address of first byte above BASIC system area"},
    {"MODE", 0x4006, 1, T::bytes, "Specifies K, L, F or G cursor"},
    {"PPC", 0x4007, 1, T::word, "Line number of statement currently being executed"},
    {"VERSN", 0x4009, 1, T::bytes, "0 identifies ZX81 BASIC in saved programs"},
    {"E_PPC", 0x400A, 1, T::word, "Number of current line (with program cursor)"},
    {"D_FILE", 0x400C, 1, T::address, "Address of Display File (screen data) in memory"},
    {"DF_CC", 0x400E, 1, T::address, "Address of PRINT position in display file"},
    {"VARS", 0x4010, 1, T::address, "Address of user program variables in memory"},
    {"DEST", 0x4012, 1, T::address, "Address of variable in assignment"},
    {"E_LINE", 0x4014, 1, T::address, "Address of start of Edit Line"},
    {"CH_ADD", 0x4016, 1, T::address, "Address of the next character to be interpreted"},
    {"X_PTR", 0x4018, 1, T::address, "Address of the character preceding the marker"},
    {"STKBOT", 0x401A, 1, T::address, "Address of bottom of calculator stack"},
    {"STKEND", 0x401C, 1, T::address, "Address of end of calculator stack"},
    {"BERG", 0x401E, 1, T::bytes, "Calculator's b register"},
    {"MEM", 0x401F, 1, T::address, "Address of area used for calculator's memory (usually MEMBOT)"},
    {"NotUsed1", 0x4021, 1, T::bytes, ""},
    {"DF_SZ", 0x4022, 1, T::bytes, "The number of lines (including one blank line) in the lower part of the screen"},
    {"S_TOP", 0x4023, 1, T::word, "The number of the top program line in automatic listings"},
    {"LAST_K", 0x4025, 2, T::bytes, "Shows which keys pressed"},
    {"DEBOUNCE", 0x4027, 1, T::bytes, "Debounce status of keyboard"},
    {"MARGIN", 0x4028, 1, T::bytes, "Number of blank lines above or below picture: 55 in Britain, 31 in America"},
    {"NXTLIN", 0x4029, 1, T::address, "Address of next program line to be executed"},
    {"OLDPPC", 0x402B, 1, T::word, "Line number to which CONT jumps"},
    {"FLAGX", 0x402D, 1, T::bytes, "Various flags"},
    {"STRLEN", 0x402E, 1, T::word, "Length of string type destination in assignment"},
    {"T_ADDR", 0x4030, 1, T::address, "Address of next item in syntax table"},
    {"SEED", 0x4032, 1, T::word, "The seed for RND. This is the variable that is set by RAND"},
    {"FRAMES", 0x4034, 1, T::word, "Counts the frames displayed on the television"},
    {"COORDS_X", 0x4036, 1, T::bytes, "x-coordinate of last point PLOTted"},
    {"COORDS_Y", 0x4037, 1, T::bytes, "y-coordinate of last point PLOTted"},
    {"PR_CC", 0x4038, 1, T::bytes, "Less significant byte of address of next position for LPRINT to print at"},
    {"S_POSN_X", 0x4039, 1, T::bytes, "Column number for PRINT position"},
    {"S_POSN_Y", 0x403A, 1, T::bytes, "Line number for PRINT position"},
    {"CDFLAG", 0x403B, 1, T::bytes, "Various flags. Bit 7 is on (1) during compute and display mode"},
    {"PRBUFF", 0x403C, 33, T::bytes, "Printer buffer (33rd character is ENTER)"},
    {"MEMBOT", 0x405D, 6, T::number5, "Calculator's memory area; used to store numbers that cannot conveniently be "
                                      "put on the calculator stack"},
    {"NotUsed2", 0x407B, 2, T::bytes, ""},
    {"PROG", 0x407D, 1, T::bytes, "Start of the BASIC program"},
    kEnd,
};

// Fills the 64 bytes from 0x3C00 to 0x3C3F without a gap. FRAMES is the one four-byte counter in
// these tables: it takes 0x3C2B to 0x3C2E and XCOORD follows at 0x3C2F. The Spectrum variable of
// the same name has three bytes and the ZX80 and ZX81 ones two, so code that reads a frame counter
// has to go by the row's kind, not by its name. The error variable is ERR_NO here, not ERR_NR as
// on the other machines.
constexpr SysVar kJupiterAce[] = {
    {"FP_WS", 0x3C00, 19, T::bytes, "Work space for floating-point arithmetic"},
    {"LISTS", 0x3C13, 5, T::bytes, "Work space used by LIST and EDIT"},
    {"RAM", 0x3C18, 1, T::word, "The first address past the top of RAM"},
    {"HOLD", 0x3C1A, 1, T::address, "The address of the latest character held in the pad by formatted output"},
    {"SCRAPS", 0x3C1C, 1, T::address, "Scratch area used by the system"},
    {"INSCRN", 0x3C1E, 1, T::address, "The start of the current logical line in the input buffer"},
    {"CURSOR", 0x3C20, 1, T::address, "The position of the cursor in the input buffer"},
    {"ENDBUF", 0x3C22, 1, T::address, "The end of the current logical line in the input buffer"},
    {"L_HALF", 0x3C24, 1, T::address, "The start of the input buffer"},
    {"KEYCOD", 0x3C26, 1, T::bytes, "The ASCII code of the last key pressed"},
    {"KEYCNT", 0x3C27, 1, T::bytes, "Used by the routine that reads the keyboard"},
    {"STATIN", 0x3C28, 1, T::bytes, "Used by the routine that reads the keyboard"},
    {"EXWRCH", 0x3C29, 1, T::address, "Normally 0, but can be changed to the address of a routine for printing"},
    {"FRAMES", 0x3C2B, 1, T::counter4, "These four bytes form a double length integer that counts the time since the "
                                       "Ace was switched on, in 50ths of a second. It can thus be used as a clock"},
    {"XCOORD", 0x3C2F, 1, T::bytes, "The x-coordinate last used by PLOT"},
    {"YCOORD", 0x3C30, 1, T::bytes, "The y-coordinate last used by PLOT"},
    {"CURRENT", 0x3C31, 1, T::address, "The parameter field address for the vocabulary word of the current vocabulary"},
    {"CONTEXT", 0x3C33, 1, T::address, "The parameter field address for the vocabulary word of the context vocabulary"},
    {"VOCLNK", 0x3C35, 1, T::address, "The address of the fourth byte in the parameter field of the vocabulary word "
                                      "of the most recently defined vocabulary"},
    {"STKBOT", 0x3C37, 1, T::address, "The address of the next byte into which anything will be enclosed in the "
                                      "dictionary"},
    {"DICT", 0x3C39, 1, T::address, "The address of the length field in the newest word in the dictionary"},
    {"SPARE", 0x3C3B, 1, T::address, "The address of the first byte past the top of the stack"},
    {"ERR_NO", 0x3C3D, 1, T::bytes, "Usually 255, the number of the error just reported otherwise"},
    {"FLAGS", 0x3C3E, 1, T::bytes, "Shows the state of various parts of the system"},
    {"BASE", 0x3C3F, 1, T::bytes, "The system number base"},
    kEnd,
};

// The enumerator is a bit position, not a mask: position 4 gives 0x10. The mask passed to
// GetSysVarTables must be built by the same shift.
constexpr std::uint32_t kInterface1Bit = 1u << static_cast<std::uint32_t>(PeripheralType::zx_if1);

}  // namespace

// Maps a kind to its width through a switch because the enumerator values are not sizes: word has
// the value 1 but takes 2 bytes, and address_byte has the value 6 but takes 1. A new kind needs a
// case here, or its size falls back to 1 and each row that uses it comes out too short.
std::uint32_t GetSysVarUnitSize(SysVarType kind) {
  switch (kind) {
    case SysVarType::bytes:
    // Shares the width of bytes although it is displayed as an address, so a 16-bit address held
    // in this kind needs a count of 2, where the address kind needs a count of 1.
    case SysVarType::address_byte:
      return 1;
    case SysVarType::word:
    case SysVarType::address:
      return 2;
    case SysVarType::counter3:
      return 3;
    case SysVarType::counter4:
      return 4;
    case SysVarType::number5:
      return 5;
  }
  // Reached only by a value that is no enumerator, such as a number cast to the type. It stands
  // outside the switch, without a default case, so that compilers able to warn about an unhandled
  // enumerator still can.
  return 1;
}

// The product is unsigned 32-bit and cannot overflow: the largest count, 65535, times the widest
// unit, 5, is 327675. STRMS gives 19 x 2 = 38 and MEMBOT 6 x 5 = 30. The end row gives 0, since
// its count is 0.
std::uint32_t GetSysVarSize(const SysVar& variable) { return variable.count * GetSysVarUnitSize(variable.kind); }

// Picks the tables by model and puts the area that belongs to that model in front of the shared
// 48K block. Unused slots are null and come after the used ones. The result holds pointers to
// constant tables that last as long as the process, so it may be copied and kept, but it is a
// snapshot: when the interface is attached or removed, the caller has to ask again.
SysVarTables GetSysVarTables(Model model, std::uint32_t attachedMask) {
  // Worked out before the model is known, and used only by the branches below that name it. For
  // the other models the bit has no effect, so the caller need not clear it.
  const SysVar* interface1 = (attachedMask & kInterface1Bit) != 0 ? kInterface1 : nullptr;
  switch (model) {
    case Model::spectrum_16k:
    case Model::spectrum_48k:
      // Both models share one table, though their RAM differs; the rows give the places of
      // variables such as RAMTOP and P_RAMT, not their contents. Without the interface the second
      // slot is null too, and a walk covers the 48K block alone.
      return {kSpectrum48, interface1, nullptr};
    case Model::spectrum_128k:
    case Model::spectrum_plus2:
      // The order decides which row a repeated name finds. With the interface attached, BAUD
      // exists at 0x5B5F and at 0x5CC3, and FindSysVar returns the first, from the 128K area; the
      // second can be reached only by walking the rows. The order also keeps the addresses rising
      // across all three tables: 0x5B00 on, 0x5C00 on, then 0x5CB6 on.
      return {kSpectrum128, kSpectrum48, interface1};
    case Model::spectrum_plus2A:
    case Model::spectrum_plus3:
      // The third slot stays null even if the mask has the interface bit, so names found only in
      // that extension, such as NTSTAT, give no match on these models. No name of the first table
      // recurs in the 48K one, so their order matters only for listing by address.
      return {kSpectrumPlus3, kSpectrum48, nullptr};
    case Model::zx80:
      // These machines have no block in common with another model, so one table is complete. Names
      // such as FLAGS or VARS occur on several machines at different addresses, which is why a
      // look-up has to start from the tables of the right model.
      return {kZX80, nullptr, nullptr};
    case Model::zx81:
      return {kZX81, nullptr, nullptr};
    case Model::ace:
      return {kJupiterAce, nullptr, nullptr};
    default:
      // Three null slots are a valid result, not an error: FindSysVar then finds nothing, and
      // another reader has to test a slot before it touches the first row.
      return {nullptr, nullptr, nullptr};
  }
}

// A plain linear search in table order, then row order, so the first match wins and later rows of
// that name are not reported. The result points into the table itself and is valid for as long as
// that table; the name is only compared and need not outlive the call. On a 48K, "VARS" passes
// over the rows before it and returns the one with address 0x5C4B, while "vars" gives null.
const SysVar* FindSysVar(const SysVarTables& tables, std::string_view name) {
  for (const SysVar* table : tables) {
    // The pointer test is for an empty slot, where the walk ends at once and goes on with the next
    // table. The address test then stops at the end row before its name is compared, so an empty
    // name does not match that row. The pointer must be tested first, since reading the address
    // through a null one is undefined.
    for (const SysVar* row = table; row && row->address != 0; ++row) {
      // Compares length and characters, so a prefix does not match: "FLAGS" passes over "FLAGS2",
      // and "S_POSN" finds nothing on a Spectrum, where the two halves are listed as S_POSN_X and
      // S_POSN_Y.
      if (row->name == name) return row;
    }
  }
  // Callers must test for this before they use the row: a name that is valid on one model can be
  // absent on another, or vanish when the interface is not attached.
  return nullptr;
}
