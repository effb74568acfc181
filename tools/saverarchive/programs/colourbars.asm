; Colour bars: stripes of bright paper roll down the screen and the border
; follows them. Interrupts stay off, so the program needs nothing of the ROM.
        ORG $8000
start:  DI
        LD HL,$4000             ; clear the bitmap: the paper alone shows
        LD DE,$4001
        LD BC,$17FF
        LD (HL),0
        LDIR
        LD C,0                  ; the phase of the roll
frame:  LD HL,$5800
        LD B,24                 ; character rows
        LD A,C
row:    PUSH BC
        AND 7
        LD E,A                  ; this row's colour
        RLCA
        RLCA
        RLCA
        OR $40                  ; paper colour, bright
        LD B,32
cell:   LD (HL),A
        INC HL
        DJNZ cell
        LD A,E
        INC A
        POP BC
        DJNZ row
        LD A,C
        AND 7
        OUT ($FE),A             ; the border takes the top row's colour
        INC C
        LD DE,$2000             ; a few frames between steps
wait:   DEC DE
        LD A,D
        OR E
        JR NZ,wait
        JR frame

        SAVESNA "colourbars.sna", start
