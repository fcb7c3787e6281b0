; Memory Expansion card firmware (4 KB: bytes 256 x n to 256 x n + 255 are
; the page $Cn00 of slot n, bytes 2048-4095 the $C800 area).
;
; For now each slot page identifies the card as a ProDOS block device
; ($Cn01 = $20, $Cn03 = $00, $Cn05 = $03, $Cn07 not zero, the driver entry
; at $Cn00 + ($CnFF)) whose driver answers every call with error $28, no
; device connected, and whose boot entry hands the boot scan on to the next
; slot. The RAM-disk driver comes with the card.

        .setcpu "6502"

SLOOP   = $FABA                 ; continue the boot scan below slot ($01)

.macro  slotpage n
        .segment .sprintf("SLOT%d", n)
        .org    $C000 + n * $100
        .scope
boot:   ldx     #$20            ; $Cn01 = $20
        ldy     #$00            ; $Cn03 = $00
        ldx     #$03            ; $Cn05 = $03
        ldx     #$01            ; $Cn07 = $01: a block device, not SmartPort
        jmp     SLOOP           ; nothing to boot from yet
driver: lda     #$28            ; ProDOS: no device connected
        sec
        rts
        .res    boot + $FC - *, $00
        .word   $0000           ; $CnFC: the status call gives the size
        .byte   $03             ; $CnFE: status and read
        .byte   <driver         ; $CnFF: driver entry
        .endscope
.endmacro

        .segment "SLOT0"
        .res    $100, $00       ; no slot 0 page
        slotpage 1
        slotpage 2
        slotpage 3
        slotpage 4
        slotpage 5
        slotpage 6
        slotpage 7
        .segment "EXPANSION"
        .res    $800, $00       ; $C800-$CFFF: unused for now
