; Parallel printer card firmware (256 bytes, $Cn00-$CnFF, position
; independent): the output hook of PR#n. Each character goes to the card's
; data latch at $C080 + 16 x slot as it comes (the card clears its high bit
; and makes a return a new line) and is shown on the screen through COUT1.
; The card has no input: reached through KSW (IN#n), the entry gives the
; keyboard back to KEYIN.

        .setcpu "6502"

CSWH    = $37
KSWL    = $38
KSWH    = $39
LATCH   = $C080                 ; + 16 x slot
KEYIN   = $FD1B
COUT1   = $FDF0
IORTS   = $FF58

        .segment "CARD"
entry:  pha                     ; $Cn00: A, X and Y are kept
        txa
        pha
        tya
        pha
        jsr     IORTS
        tsx                     ; $0101,x: Y, $0102,x: X, $0103,x: A
        lda     $0100,x         ; $Cn, the high byte of the return address
        cmp     CSWH
        bne     keys            ; not the output hook
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        lda     $0103,x         ; the character
        sta     LATCH,y
        pla
        tay
        pla
        tax
        pla
        jmp     COUT1           ; on the screen too

keys:   lda     #<KEYIN
        sta     KSWL
        lda     #>KEYIN
        sta     KSWH
        pla
        tay
        pla
        tax
        pla
        jmp     KEYIN
        .res    $0100 - (* - entry), $00
