; Static: a 16-bit xorshift generator writes its values all over the bitmap,
; in bright cyan on black. Interrupts stay off, so the program needs nothing
; of the ROM.
        ORG $8000
start:  DI
        LD HL,$5800             ; attributes: bright cyan ink, black paper
        LD DE,$5801
        LD BC,$02FF
        LD (HL),$45
        LDIR
        XOR A
        OUT ($FE),A
        LD HL,$ACE1             ; the generator's state: never 0
next:   LD A,H                  ; hl ^= hl << 7; hl ^= hl >> 9; hl ^= hl << 8
        RRA
        LD A,L
        RRA
        XOR H
        LD H,A
        LD A,L
        RRA
        LD A,H
        RRA
        XOR L
        LD L,A
        XOR H
        LD H,A
        LD D,H                  ; keep the state
        LD E,L
        LD A,H                  ; a bitmap address: $4000 + (state & $17FF)
        AND $17
        OR $40
        LD H,A
        LD (HL),E
        EX DE,HL
        JR next

        SAVESNA "static.sna", start
