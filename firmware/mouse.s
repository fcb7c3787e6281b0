; Mouse card firmware (256 bytes, the slot's $Cn00 page; position independent,
; so the same image serves every slot).
;
; Software finds the card by $Cn05 = $38, $Cn07 = $18, $Cn0B = $01 and
; $Cn0C = $20 (the Pascal 1.1 signature of a mouse) and $CnFB = $D6. The bytes
; $Cn12-$Cn19 hold the low bytes of the entry points, called with JSR $Cn00 +
; offset, X = $Cn and Y = $n0, interrupts disabled:
;
;   $Cn12 SETMOUSE    A = mode (bit 0 mouse on, bit 1 interrupt on move, bit 2
;                     on button, bit 3 on vertical blanking); C set for a mode
;                     above $0F, which is refused
;   $Cn13 SERVEMOUSE  C clear when the card asked for the interrupt, whose
;                     causes go into bits 1-3 of the status; C set otherwise
;   $Cn14 READMOUSE   position and buttons into the screen holes, the status's
;                     interrupt bits cleared
;   $Cn15 CLEARMOUSE  position 0, 0 (inside the clamps)
;   $Cn16 POSMOUSE    the position of the screen holes goes to the card
;   $Cn17 CLAMPMOUSE  A = 0 for X, 1 for Y: bounds from $0478/$04F8 (low) and
;                     $0578/$05F8 (high)
;   $Cn18 HOMEMOUSE   position at the low bounds
;   $Cn19 INITMOUSE   bounds 0-1023, position 0, 0, mode 0
;
; The screen holes of slot n: X at $0478+n (low) and $0578+n (high), Y at
; $04F8+n and $05F8+n, the status at $0778+n (bit 7 button down, bit 6 down at
; the last read, bit 5 moved since the last read, bits 3-1 the interrupt's
; causes: blanking, button, move), the mode at $07F8+n.
;
; The card's registers at $C080 + 16 x slot: reads 0-3 give the position the
; last command latched (X low, X high, Y low, Y high), 4 the status latched by
; READ, 5 the mode, 6 the causes SERVE took; writes 0-3 fill the card's
; argument (a position, or low and high bounds), 5 sets the mode, 7 is the
; command. Every command but SERVE latches the position.

        .setcpu "6502"

REG     = $C080                 ; + 16 x slot
R_XL    = REG + 0
R_XH    = REG + 1
R_YL    = REG + 2
R_YH    = REG + 3
R_STAT  = REG + 4
R_MODE  = REG + 5
R_CAUSE = REG + 6
R_CMD   = REG + 7

CMDREAD  = 0
CMDSERVE = 1
CMDPOS   = 2
CMDCLAMP = 3                    ; 3 X, 4 Y
CMDHOME  = 5
CMDCLEAR = 6
CMDINIT  = 7

XLO     = $0478                 ; + slot; the slot-0 bytes are CLAMPMOUSE's bounds
YLO     = $04F8
XHI     = $0578
YHI     = $05F8
STATUS  = $0778
MODE    = $07F8

; The entries index the screen holes of slot n with X = $Cn, so each hole's
; address less $C0 is the base; Y = $n0 indexes the registers.
HX      = -$C0

        .segment "CARD"
base:   rts                     ; $Cn00: no BASIC interface
        .res    $05 - (* - base), $00
        .byte   $38             ; $Cn05
        .byte   $00
        .byte   $18             ; $Cn07
        .res    $0B - (* - base), $00
        .byte   $01             ; $Cn0B: generic signature
        .byte   $20             ; $Cn0C: a mouse
        .byte   <pascal, <pascal, <pascal, <pascal ; $Cn0D-$Cn10
        .byte   $00             ; $Cn11
        .byte   <setmouse       ; $Cn12
        .byte   <servemouse     ; $Cn13
        .byte   <readmouse      ; $Cn14
        .byte   <clearmouse     ; $Cn15
        .byte   <posmouse       ; $Cn16
        .byte   <clampmouse     ; $Cn17
        .byte   <homemouse      ; $Cn18
        .byte   <initmouse      ; $Cn19

; The Pascal entries do nothing and report no error.
pascal: ldx     #$00
        clc
        rts

setmouse:
        cmp     #$10
        bcs     done            ; C set: no such mode
        sta     R_MODE,y
        sta     MODE+HX,x
        clc
done:   rts

servemouse:
        lda     #CMDSERVE
        sta     R_CMD,y
        lda     R_CAUSE,y
        beq     notours
        pha
        lda     STATUS+HX,x
        and     #$F1
        sta     STATUS+HX,x
        pla
        ora     STATUS+HX,x
        sta     STATUS+HX,x
        clc
        rts
notours:
        sec
        rts

readmouse:
        lda     #CMDREAD
        sta     R_CMD,y
        lda     R_STAT,y
        sta     STATUS+HX,x
        clc
        bcc     copy

posmouse:
        lda     XLO+HX,x
        sta     R_XL,y
        lda     XHI+HX,x
        sta     R_XH,y
        lda     YLO+HX,x
        sta     R_YL,y
        lda     YHI+HX,x
        sta     R_YH,y
        lda     #CMDPOS
        bne     issue

clampmouse:
        cmp     #$02
        bcs     done            ; C set: neither X nor Y
        pha
        lda     XLO             ; the low bound
        sta     R_XL,y
        lda     YLO
        sta     R_XH,y
        lda     XHI             ; the high bound
        sta     R_YL,y
        lda     YHI
        sta     R_YH,y
        pla
        adc     #CMDCLAMP       ; C clear
        bne     issue

homemouse:
        lda     #CMDHOME
        bne     issue

clearmouse:
        lda     #CMDCLEAR
        bne     issue

initmouse:
        lda     #CMDINIT
        sta     R_CMD,y
        lda     #$00
        sta     STATUS+HX,x
        sta     MODE+HX,x
        beq     copy

; The command in A, then the latched position into the screen holes.
issue:  sta     R_CMD,y
copy:   lda     R_XL,y
        sta     XLO+HX,x
        lda     R_XH,y
        sta     XHI+HX,x
        lda     R_YL,y
        sta     YLO+HX,x
        lda     R_YH,y
        sta     YHI+HX,x
        clc
        rts

        .res    $FB - (* - base), $00
        .byte   $D6             ; $CnFB
        .res    $0100 - (* - base), $00
