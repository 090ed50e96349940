; Boot-through bootstrap: the boot code of a diskette that hands the machine
; over to the first hard disk.
;
; The BIOS loads the boot record at 0000:7C00 and enters it there; the jump
; at the start of the sector leads here, to boot record offset 0x50. The
; code moves the whole sector to 0000:1000 first, because the hard disk's
; master boot record is about to be read over 0000:7C00, and runs on in the
; copy. It clears the screen, reads cylinder 0, head 0, sector 1 of BIOS
; drive 80h to 0000:7C00 and, when the read worked and the sector carries
; the BIOS signature, shows message C, waits 32 timer ticks (about 1.8 s)
; so the message can be read, and jumps to the master boot record with DL
; naming the disk. Otherwise it shows message B and stops.
;
; The messages are not part of this piece: the library lays them into the
; same sector, message B at offset 0x100 and message C at 0x140, 64
; characters each.
;
; Assembled with `nasm -f bin` into a 176-byte piece (boot record offsets
; 0x50..0xFF): 124 bytes of code, then zeros.

        cpu     8086
        bits    16

SECTOR_LOAD     equ 0x7C00      ; where the BIOS puts a boot sector
COPY            equ 0x1000      ; where this sector runs after the move
PIECE_OFFSET    equ 0x50        ; this piece's place in the sector
MESSAGE_B       equ COPY + 0x100
MESSAGE_C       equ COPY + 0x140
MESSAGE_LENGTH  equ 64
BIOS_TICKS      equ 0x046C      ; timer ticks since midnight, 18.2 per second
WAIT_TICKS      equ 32
HARD_DISK       equ 0x80

        ; Labels carry their address in the copy; the code before the far
        ; jump runs at the load address and uses no label.
        org     COPY + PIECE_OFFSET

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, SECTOR_LOAD
        sti
        mov     ds, ax
        mov     es, ax
        mov     si, sp                  ; SP = 0x7C00, the loaded sector
        mov     di, COPY
        mov     cx, 256                 ; words
        cld
        rep movsw
        jmp     0:in_copy

in_copy:
        ; Clear the whole 80x25 window to grey on black.
        mov     ax, 0x0600
        mov     bh, 0x07
        xor     cx, cx
        mov     dx, 0x184F
        int     0x10
        ; Cursor to row 11, column 0 of page 0.
        mov     ah, 0x02
        xor     bh, bh
        mov     dx, 0x0B00
        int     0x10

        ; The hard disk's master boot record, over the sector we came from.
        mov     ax, 0x0201
        mov     cx, 0x0001
        mov     dx, HARD_DISK
        mov     bx, SECTOR_LOAD
        int     0x13
        jc      no_disk
        ; A sector without the signature is no boot record: a blank or
        ; foreign first sector would be executed as garbage.
        cmp     word [SECTOR_LOAD + 510], 0xAA55
        jne     no_disk

        mov     si, MESSAGE_C
        call    show
        mov     bx, [BIOS_TICKS]
.wait:
        mov     ax, [BIOS_TICKS]
        sub     ax, bx                  ; wraps correctly at midnight
        cmp     ax, WAIT_TICKS
        jb      .wait
        mov     dl, HARD_DISK
        jmp     0:SECTOR_LOAD

no_disk:
        mov     si, MESSAGE_B
        call    show
.stop:
        hlt
        jmp     .stop

; Teletype output of the 64 characters at DS:SI on page 0.
show:
        mov     cx, MESSAGE_LENGTH
        mov     bx, 0x0007
.next:
        lodsb
        mov     ah, 0x0E
        int     0x10
        loop    .next
        ret

code_end:

        times 176 - ($ - $$) db 0

; Layout checks, made in the final pass when the addresses are known: a
; failing one stops the assembly with a division by zero on its line.
%if __?PASS?__ == 2
        absolute 0
        resb 0 * 1/(in_copy - start == 0x6D - PIECE_OFFSET)  ; enter the copy at 0000:106D
        resb 0 * 1/(code_end - start == 124)    ; 124 bytes of code
%endif
