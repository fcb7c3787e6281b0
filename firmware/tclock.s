; ThunderClock Plus card firmware (2 KB; $Cn00-$CnFF shows the first 256
; bytes, $C800-$CFFF all of it).
;
; For now the ROM only identifies the card: ProDOS recognises a clock card
; by $Cn00 = $08, $Cn02 = $28, $Cn04 = $58 and $Cn06 = $70, which is what
; the usual slot entry (PHP / SEI / PLP / BIT $FF58 / BVS) assembles to.
; The entry points return at once and leave the input buffer alone: the
; clock driver that reads the card's soft switch comes with the card.

        .setcpu "6502"

IORTS   = $FF58

        .segment "CARD"
entry:  php                     ; $Cn00 = $08
        sei
        plp                     ; $Cn02 = $28
        bit     IORTS           ; $Cn04 = $58: V = 1
        bvs     done            ; $Cn06 = $70
read:   clc                     ; $Cn08: read entry
        rts
        nop
write:  clc                     ; $Cn0B: write entry
        rts
done:   rts
        .res    $0800 - (* - entry), $00
