; Test master boot record: proves that a boot-through diskette handed the
; machine over to the hard disk, and in what state.
;
; It ends the emulator through the isa-debug-exit device at port 0xF4 with
;   0x10  entered with DL = 80h and message C on row 11 of the screen
;   0x11  message C not found on row 11
;   0x12  entered with a DL other than 80h
; which the emulator turns into exit status (code * 2 + 1): 33, 35, 37.

        cpu     8086
        bits    16
        org     0x7C00

DEBUG_EXIT      equ 0xF4
TEXT_SCREEN     equ 0xB800
ROW             equ 11

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        mov     ds, ax
        cld
        mov     al, 0x12
        cmp     dl, 0x80
        jne     report
        mov     ax, TEXT_SCREEN
        mov     es, ax
        mov     di, ROW * 80 * 2
        mov     si, expected
        mov     cx, expected_end - expected
.compare:
        lodsb
        cmp     al, [es:di]
        jne     mismatch
        add     di, 2                   ; skip the attribute byte
        loop    .compare
        mov     al, 0x10
        jmp     report
mismatch:
        mov     al, 0x11
report:
        out     DEBUG_EXIT, al
.stop:
        hlt
        jmp     .stop

expected:
        db      "            Your system will now boot from your hard drive      "
expected_end:

        times   510 - ($ - $$) db 0
        dw      0xAA55
