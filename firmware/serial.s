; Serial card firmware (256 bytes, $Cn00-$CnFF, position independent): the
; BASIC hooks of PR#n and IN#n and the Pascal 1.1 entry points, over the
; 6551 ACIA at $C088 + 16 x slot (data), $C089 (status), $C08A (command)
; and $C08B (control). The switch banks read at $C081 and $C082.
;
; $Cn00 is where CSW or KSW point after PR#n or IN#n. The first call finds
; which hook led there, sets up the ACIA and moves that hook to the card's
; own entry: $Cn07 for output, $Cn05 for input. Output sends the character
; with its high bit cleared (a line feed follows a return when SW2-5 is on)
; and shows it on the screen through COUT1. Input waits for a byte from the
; line or a key from the keyboard, whichever comes first; line feeds from
; the line are skipped. The Pascal entries are entered with X = $Cn and
; Y = $n0 and answer with X = 0 (no error), or 3 for an unknown request.

        .setcpu "6502"

BASL    = $28
CSWL    = $36
CSWH    = $37
KSWL    = $38
KSWH    = $39
KBD     = $C000
KBDSTRB = $C010
SW2     = $C082                 ; + 16 x slot
DATA    = $C088
STATUS  = $C089
COMMAND = $C08A
CONTROL = $C08B
COUT1   = $FDF0
IORTS   = $FF58

TDRE    = $10                   ; status: the transmitter takes a byte
RDRF    = $08                   ; status: a byte was received
AUTOLF  = $02                   ; SW2-5, on when it reads 0
; Command: DTR on (receiver on), receiver IRQ off, RTS on with the
; transmitter IRQ off, no echo, no parity. Control: 9600 baud from the
; card's crystal, eight data bits, one stop bit.
CMDINIT = $0B
CTLINIT = $1E

        .segment "CARD"
entry:  bit     IORTS           ; $Cn00: V = 1, the first call
        bvs     common
input:  sec                     ; $Cn05 = $38: input, C = 1
        .byte   $90             ; BCC, not taken: skips the CLC
output: clc                     ; $Cn07 = $18: output, C = 0
        clv                     ; $Cn08
        bvc     common          ; always
        .byte   $01             ; $Cn0B: the Pascal 1.1 signature
        .byte   $31             ; $Cn0C: a serial card
        .byte   <(pinit - entry)   ; $Cn0D
        .byte   <(pread - entry)   ; $Cn0E
        .byte   <(pwrite - entry)  ; $Cn0F
        .byte   <(pstatus - entry) ; $Cn10
        .byte   $00             ; $Cn11: no control entry

; The BASIC hooks: X and Y are kept, A is kept by output and carries the
; character read by input.
common: pha
        txa
        pha
        tya
        pha
        php                     ; C and V: which entry
        jsr     IORTS
        tsx
        lda     $0100,x         ; $Cn, the high byte of the return address
        asl
        asl
        asl
        asl
        tay                     ; Y = $n0
        lda     $0100,x         ; A = $Cn
        plp
        bvc     run
        ; The first call: the hook that points at $Cn00 is the caller's.
        cmp     CSWH
        bne     isin
        ldx     CSWL            ; $00: the only low byte that leads here
        bne     isin
        ldx     #<(output - entry)
        stx     CSWL            ; from now on output enters at $Cn07
        clc
        bcc     setup
isin:   ldx     #<(input - entry)
        stx     KSWL            ; input enters at $Cn05
        sec
setup:  lda     #CMDINIT
        sta     COMMAND,y
        lda     #CTLINIT
        sta     CONTROL,y
run:    tsx                     ; $0101,x: Y, $0102,x: X, $0103,x: A
        bcs     get

; Output: the character is the A saved on the stack.
put:    lda     STATUS,y
        and     #TDRE
        beq     put
        lda     $0103,x
        and     #$7F
        sta     DATA,y
        cmp     #$0D
        bne     shown
        lda     SW2,y
        and     #AUTOLF
        bne     shown
@lf:    lda     STATUS,y
        and     #TDRE
        beq     @lf
        lda     #$0A
        sta     DATA,y
shown:  pla
        tay
        pla
        tax
        pla
        jmp     COUT1           ; on the screen too; COUT1 keeps A, X and Y

; Input: A on the stack is the character under the cursor, the caller's Y
; the cursor's column.
get:    tya
        ldy     $0101,x         ; Y = the column
        pha                     ; $n0
        lda     $0103,x
        and     #$3F
        ora     #$40            ; a flashing cursor
        sta     (BASL),y
        pla
        tax                     ; X = $n0
wait:   lda     STATUS,x
        and     #RDRF
        bne     line
        lda     KBD
        bpl     wait
        bit     KBDSTRB
        bmi     got             ; always: a key has bit 7 set
line:   lda     DATA,x
        ora     #$80
        cmp     #$8A            ; a line feed is skipped
        beq     wait
got:    pha
        tsx                     ; $0101,x: the key, then Y, X, A
        lda     $0104,x
        sta     (BASL),y        ; the character under the cursor again
        pla
        sta     $0104,x         ; returned in A
        pla
        tay
        pla
        tax
        pla
        rts

; The Pascal 1.1 entries.
pinit:  lda     #CMDINIT
        sta     COMMAND,y
        lda     #CTLINIT
        sta     CONTROL,y
        ldx     #$00
        clc
        rts

pread:  lda     STATUS,y
        and     #RDRF
        beq     pread
        lda     DATA,y
        ldx     #$00
        clc
        rts

pwrite: pha
@wait:  lda     STATUS,y
        and     #TDRE
        beq     @wait
        pla
        sta     DATA,y
        ldx     #$00
        clc
        rts

; Request 0: can the card send (C = 1 when it can); 1: has it received a
; byte (C = 1 when it has).
pstatus:
        ldx     #$03
        cmp     #$02
        bcs     @done           ; no such request
        tax
        lda     #TDRE
        cpx     #$01
        bne     @test
        lda     #RDRF
@test:  and     STATUS,y
        cmp     #$01            ; C = the bit is set
        ldx     #$00
@done:  rts
        .res    $0100 - (* - entry), $00
